// The console on standard output (handle 1). Every "\n" goes out as
// 0x0D 0x0A, as a text-mode standard output does on DOS. When standard
// output is the console, each printf is written at once and the cursor is
// read, moved, hidden and shown through the video BIOS; when it is
// redirected, the text is buffered, the cursor calls touch nothing, and the
// position is followed from the text alone. The failure line goes to
// standard error (handle 2), the console unless a program redirected it.
#include "platform/console.h"
#include "platform/cursor.h"
#include "platform/dos/dos.h"
#include "platform/format.h"
#include "platform/system.h"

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

// IOCTL 4400h: the device information of a handle, or 0xFFFF when DOS
// knows no such handle. Bit 0x80: a device, not a file; then 0x02: the
// console output; for a file, bits 0-5 give its drive (0 = A:).
unsigned short device_info(unsigned short handle)
{
    sys::Regs r = {};
    r.ax = 0x4400;
    r.bx = handle;
    return sys::int21(r) ? 0xFFFF : r.dx;
}

bool is_console(unsigned short handle)
{
    unsigned short info = device_info(handle);
    return info != 0xFFFF && (info & 0x82) == 0x82;
}

void setup()
{
    if (con.ready)
        return;
    con.ready = true;
    con.x = con.y = 1;
    con.screen = is_console(1);
}

// Redirected output is followed as on a screen of 80 x 25, the bounds
// within which gotoxy places the spinner there.
void put_text(void *, const char *text, unsigned length)
{
    for (unsigned i = 0; i < length; i++) {
        char c = text[i];
        if (con.length >= sizeof con.buffer - 1)
            write_out();
        if (c == '\n')
            con.buffer[con.length++] = '\r';
        con.buffer[con.length++] = c;
        cursor_follow(c, &con.x, &con.y, 25);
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
    int n = fmt::format(put_text, 0, format, args);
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

namespace {

// Short texts for the DOS error codes that the failing services give; any
// other shows as its number.
// clang-format off
const char REASONS[] =
    "\x02" "File not found\0"
    "\x03" "Path not found\0"
    "\x04" "Too many open files\0"
    "\x05" "Access denied\0"
    "\x10" "Current directory\0"
    "\x13" "Write-protected\0"
    "\x15" "Drive not ready\0"
    "\x17" "Data error\0"
    "\x19" "Seek error\0"
    "\x1A" "Unknown media type\0"
    "\x1B" "Sector not found\0"
    "\x1D" "Write fault\0"
    "\x1E" "Read fault\0"
    "\x1F" "General failure\0"
    "\x20" "Sharing violation\0"
    "\x21" "Lock violation\0"
    "\x27" "Disk full\0";
// clang-format on

struct Line {
    unsigned short length;
    char text[200];
};

void add(void *context, const char *text, unsigned length)
{
    Line *l = (Line *)context;
    for (unsigned i = 0; i < length && l->length < sizeof l->text; i++)
        l->text[l->length++] = text[i];
}

void say(Line *l, const char *format, ...)
{
    __builtin_va_list args;
    __builtin_va_start(args, format);
    fmt::format(add, l, format, args);
    __builtin_va_end(args);
}

// Starts a line of standard error with "zornik: ". Where standard error
// shares the screen with standard output, what that holds goes out first
// and the line starts on a line of its own; true then.
bool begin(Line *l)
{
    setup();
    l->length = 0;
    bool shared = con.screen && is_console(2);
    if (shared) {
        write_out();
        if (wherex() != 1)
            say(l, "\r\n");
    }
    say(l, "zornik: ");
    return shared;
}

// "cannot ACTION PATH: REASON", the reason DOS's for code when not given.
void cannot(Line *l, const char *action, const char *path, const char *reason, unsigned short code)
{
    say(l, "cannot %s %s: ", action, path);
    for (const char *r = REASONS; reason == 0 && *r != 0; r += strlen(r) + 1)
        if ((unsigned char)*r == code)
            reason = r + 1;
    if (reason != 0)
        say(l, "%s", reason);
    else
        say(l, "DOS error %u", code);
}

// Ends the line unless a fatal error's message that follows on the same
// screen is to end it, and writes it.
void finish(Line *l, bool ended)
{
    if (ended)
        say(l, "\r\n");
    sys::Regs r = {};
    r.ax = 0x4000;
    r.bx = 2;
    r.cx = l->length;
    r.dx = sys::offset_of(l->text);
    sys::int21(r);
}

}  // namespace

void failure(const char *action, const char *path, const char *reason)
{
    unsigned short code = sys::last_error;  // before any call of ours
    Line l;
    bool shared = begin(&l);
    cannot(&l, action, path, reason, code);
    finish(&l, !shared);
    sys::last_error = code;
}

// DOS paths are all there is: host is ignored.
int warning(const char *action, const char *path, const char *, const char *reason)
{
    unsigned short code = sys::last_error;
    Line l;
    bool shared = begin(&l);
    cannot(&l, action, path, reason, code);
    finish(&l, true);
    sys::last_error = code;
    return shared;
}

void failuretext(const char *text)
{
    unsigned short code = sys::last_error;
    Line l;
    bool shared = begin(&l);
    say(&l, "%s", text);
    finish(&l, !shared);
    sys::last_error = code;
}

// A handle's file has no name that DOS would give: see outputondrive.
int isoutput(const char *)
{
    return 0;
}

int outputondrive(int drive)
{
    for (unsigned short handle = 1; handle <= 2; handle++) {
        unsigned short info = device_info(handle);
        if (info != 0xFFFF && !(info & 0x80) && (info & 0x3F) == drive)
            return handle;
    }
    return 0;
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
