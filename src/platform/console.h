// Text console: formatted output to standard output and the cursor.
// Output to a terminal shows at once; the cursor calls act on a terminal only
// and never write into redirected output.
#ifndef ZORNIK_PLATFORM_CONSOLE_H
#define ZORNIK_PLATFORM_CONSOLE_H

namespace dos {

// Formats understood by every platform: %s, %c, %d, %ld, %u, %x and %%.
int printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// 0 hides the cursor, 2 brings back the normal underline cursor.
void _setcursortype(int type);

// Cursor column and row, counted from 1.
int wherex();
int wherey();
// A position outside the screen is ignored.
void gotoxy(int x, int y);

// Ends the run as Ctrl-C ends it when Ctrl-C or Ctrl-Break waits at the
// keyboard. Where the system tells the program of Ctrl-C by itself, it
// does nothing.
void pollbreak();

}  // namespace dos

#endif
