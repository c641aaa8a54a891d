// Where the cursor stands after a character is shown, as both platform
// layers follow it wherever they do not ask the screen: in redirected
// output, whose spinner steps are placed by it, and on a Linux terminal.
// For the layers only; the core asks through console.h.
#ifndef ZORNIK_PLATFORM_CURSOR_H
#define ZORNIK_PLATFORM_CURSOR_H

namespace dos {

// Moves the cursor at column *x, row *y (from 1) of a screen of rows rows
// past c: a line feed to the start of the next row (the bottom row scrolls,
// and the cursor stays on it), a carriage return to the start of the row,
// a backspace one column left but not past the first, any other character
// one column right, without a wrap at the right edge.
inline void cursor_follow(char c, int *x, int *y, int rows)
{
    if (c == '\n') {
        *x = 1;
        if (*y < rows)
            (*y)++;
    } else if (c == '\r') {
        *x = 1;
    } else if (c == '\b') {
        if (*x > 1)
            (*x)--;
    } else {
        (*x)++;
    }
}

}  // namespace dos

#endif
