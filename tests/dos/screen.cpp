// SCREEN.COM, a helper of the DOS suite: writes what the text screen shows
// into the file its argument names, one line per row without trailing
// blanks and without the empty rows at the bottom, then the cursor's row,
// column and shape, so the suite can see what a run to the console left.
#include "platform/stream.h"
#include "platform/dos/dos.h"

namespace {

unsigned char video_byte(unsigned short offset)
{
    unsigned short value;
    asm volatile("pushw %%es\n\t"
                 "movw $0xB800, %%ax\n\t"
                 "movw %%ax, %%es\n\t"
                 "movb %%es:(%%bx), %%al\n\t"
                 "popw %%es"
                 : "=&a"(value)
                 : "b"(offset)
                 : "memory");
    return (unsigned char)value;
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc < 2)
        return 2;
    dos::sys::Regs r = {};
    r.ax = 0x0F00;
    dos::sys::int10(r);
    int mode = r.ax & 0xFF;
    int columns = r.ax >> 8;
    int page = r.bx >> 8;
    if (mode != 3 || columns != 80 || page != 0)
        return 3;
    r = dos::sys::Regs{};
    r.ax = 0x0300;
    dos::sys::int10(r);
    int row = r.dx >> 8, column = r.dx & 0xFF;
    unsigned shape = r.cx;

    static char text[25][81];
    int rows = 0;
    for (int y = 0; y < 25; y++) {
        int end = 0;
        for (int x = 0; x < 80; x++) {
            char c = (char)video_byte((unsigned short)((y * 80 + x) * 2));
            text[y][x] = c;
            if (c != ' ' && c != 0)
                end = x + 1;
        }
        text[y][end] = 0;
        if (end > 0)
            rows = y + 1;
    }
    dos::FILE *out = dos::fopen(argv[1], "wt");
    if (out == 0)
        return 4;
    for (int y = 0; y < rows; y++)
        dos::fprintf(out, "%s\n", text[y]);
    dos::fprintf(out, "cursor %d,%d shape %x\n", row, column, shape);
    return dos::fclose(out) == 0 ? 0 : 5;
}
