// The console on standard output (handle 1). Every "\n" goes out as
// 0x0D 0x0A, as a text-mode standard output does on DOS. When standard
// output is the console, each printf is written at once and the cursor is
// read, moved, hidden and shown through the video BIOS; when it is
// redirected, the text is buffered, the cursor calls touch nothing, and the
// position is followed from the text alone.
#include "platform/console.h"
#include "platform/dos/dos.h"

namespace dos {

namespace {

struct Console {
    bool ready;
    bool screen;  // standard output is the console device
    int x, y;     // followed position while redirected, from 1
    unsigned short length;
    char buffer[256];
};

Console con;

// The text counts as written before DOS gets it, so that Ctrl-C inside the
// call, which ends the program through this again, writes it only once.
void write_out()
{
    if (con.length == 0)
        return;
    sys::Regs r = {};
    r.ax = 0x4000;
    r.bx = 1;
    r.cx = con.length;
    r.dx = sys::offset_of(con.buffer);
    con.length = 0;
    sys::int21(r);  // nothing is to be done about a console that fails
}

void setup()
{
    if (con.ready)
        return;
    con.ready = true;
    con.x = con.y = 1;
    sys::Regs r = {};
    r.ax = 0x4400;
    r.bx = 1;
    // A device (0x80) that is the console output (0x02).
    con.screen = !sys::int21(r) && (r.dx & 0x82) == 0x82;
}

void put(void *, char c)
{
    if (c == '\n')
        put(0, '\r');
    if (con.length == sizeof con.buffer)
        write_out();
    con.buffer[con.length++] = c;
    if (c == '\n') {
        if (con.y < 25)
            con.y++;
    } else if (c == '\r') {
        con.x = 1;
    } else if (c == '\b') {
        if (con.x > 1)
            con.x--;
    } else {
        con.x++;
    }
}

int video_page()
{
    sys::Regs r = {};
    r.ax = 0x0F00;
    sys::int10(r);
    return r.bx >> 8;
}

int video_mode()
{
    sys::Regs r = {};
    r.ax = 0x0F00;
    sys::int10(r);
    return r.ax & 0xFF;
}

int columns()
{
    sys::Regs r = {};
    r.ax = 0x0F00;
    sys::int10(r);
    return r.ax >> 8;
}

// The BIOS keeps the last row's number at 0040:0084 on EGA and later
// adapters; older ones leave it 0 and always show 25 rows.
int rows()
{
    int last = sys::bios_byte(0x84);
    return last == 0 ? 25 : last + 1;
}

// Cursor row (high byte) and column (low byte), from 0.
unsigned short cursor()
{
    sys::Regs r = {};
    r.ax = 0x0300;
    r.bx = (unsigned short)(video_page() << 8);
    sys::int10(r);
    return r.dx;
}

}  // namespace

namespace sys {

void console_flush()
{
    write_out();
}

}  // namespace sys

int printf(const char *format, ...)
{
    setup();
    __builtin_va_list args;
    __builtin_va_start(args, format);
    int n = sys::format(put, 0, format, args);
    __builtin_va_end(args);
    if (con.screen)
        write_out();
    return n;
}

void _setcursortype(int type)
{
    setup();
    if (!con.screen)
        return;
    sys::Regs r = {};
    r.ax = 0x0100;
    if (type == 0)
        r.cx = 0x2000;
    else if (type == 1)
        r.cx = 0x0007;  // a solid block
    else
        r.cx = video_mode() == 7 ? 0x0B0C : 0x0607;  // monochrome or colour underline
    sys::int10(r);
}

int wherex()
{
    setup();
    return con.screen ? (cursor() & 0xFF) + 1 : con.x;
}

int wherey()
{
    setup();
    return con.screen ? (cursor() >> 8) + 1 : con.y;
}

void gotoxy(int x, int y)
{
    setup();
    if (!con.screen) {
        if (x >= 1 && y >= 1 && x <= 80 && y <= 25) {
            con.x = x;
            con.y = y;
        }
        return;
    }
    if (x < 1 || y < 1 || x > columns() || y > rows())
        return;
    sys::Regs r = {};
    r.ax = 0x0200;
    r.bx = (unsigned short)(video_page() << 8);
    r.dx = (unsigned short)(((y - 1) << 8) | (x - 1));
    sys::int10(r);
}

}  // namespace dos
