// Buffered file streams on DOS handles. Text mode stores "\n" as 0x0D 0x0A,
// drops 0x0D on reading and ends the file at 0x1A; positions are offsets of
// the bytes as stored. A write that DOS takes only in part (a full disk)
// marks the stream as failed. The streams live in a fixed table, so opening
// one takes nothing from the store.
#include "platform/dos/dos.h"
#include "platform/stream.h"

namespace dos {

struct FILE {
    bool used;
    bool writing;
    bool text;
    bool eof;
    unsigned short err;  // the DOS error code of the first failure; 0: none
    unsigned short handle;
    // Writing: buf holds len bytes for offset base on. Reading: the next
    // byte is at offset base + pos, and buf[pos] while pos < len; what buf
    // holds from DOS is held_len bytes from offset held, kept across seeks.
    long base;
    unsigned short pos;
    unsigned short len;
    long held;
    unsigned short held_len;
    long dos_at;  // reading: where DOS's file pointer stands
    unsigned char buf[512];
};

namespace {

const int STREAMS = 4;
FILE table[STREAMS];
// Why the last fopen that failed did: a DOS error code, or 0 for a failure
// of the layer's own (no free stream, a mode or path it does not take).
unsigned short open_error;

// A stream that failed says why again: last_error takes its first
// failure's code.
int failed(FILE *f, unsigned short code)
{
    if (f->err == 0)
        f->err = code;
    sys::last_error = f->err;
    return -1;
}

// The buffer counts as written before DOS gets it: Ctrl-C inside the call
// ends the program through a flush of every stream, which must not write
// the same bytes twice.
int flush_buffer(FILE *f)
{
    if (!f->writing || f->len == 0)
        return f->err ? failed(f, f->err) : 0;
    unsigned short n = f->len;
    f->base += n;
    f->len = 0;
    sys::Regs r = {};
    r.ax = 0x4000;
    r.bx = f->handle;
    r.cx = n;
    r.dx = sys::offset_of(f->buf);
    if (sys::int21(r))
        return failed(f, r.ax);
    return r.ax == n ? 0 : failed(f, sys::DISK_FULL);
}

bool move_to(FILE *f, long offset);

// Reads the buffer's worth from the offset of the next byte; DOS's file
// pointer moves only when it stands elsewhere.
bool fill(FILE *f)
{
    long at = f->base + f->pos;
    f->base = at;
    f->pos = 0;
    f->len = 0;
    f->held = at;
    f->held_len = 0;
    if (f->dos_at != at) {
        if (!move_to(f, at)) {
            failed(f, sys::last_error);
            return false;
        }
        f->dos_at = at;
    }
    sys::Regs r = {};
    r.ax = 0x3F00;
    r.bx = f->handle;
    r.cx = sizeof f->buf;
    r.dx = sys::offset_of(f->buf);
    if (sys::int21(r)) {
        failed(f, r.ax);
        f->dos_at = -1;  // unknown
    } else if (r.ax == 0) {
        f->eof = true;
    } else {
        f->len = f->held_len = r.ax;
        f->dos_at += r.ax;
    }
    return f->len > 0;
}

void put(FILE *f, unsigned char c)
{
    if (f->len == sizeof f->buf)
        flush_buffer(f);
    f->buf[f->len++] = c;
}

bool move_to(FILE *f, long offset)
{
    sys::Regs r = {};
    r.ax = 0x4200;
    r.bx = f->handle;
    r.cx = (unsigned short)((unsigned long)offset >> 16);
    r.dx = (unsigned short)offset;
    return !sys::int21(r);
}

void sink(void *context, char c)
{
    fputc((unsigned char)c, (FILE *)context);
}

}  // namespace

namespace sys {

void streams_close_all()
{
    for (int i = 0; i < STREAMS; i++)
        if (table[i].used)
            fclose(&table[i]);
}

}  // namespace sys

FILE *fopen(const char *path, const char *mode)
{
    open_error = 0;
    if ((mode[0] != 'r' && mode[0] != 'w') || !sys::plain(path))
        return 0;
    FILE *f = 0;
    for (int i = 0; i < STREAMS && f == 0; i++)
        if (!table[i].used)
            f = &table[i];
    if (f == 0)
        return 0;
    bool over = mode[0] == 'r' && mode[1] == '+';
    bool writing = mode[0] == 'w' || over;
    if (writing)
        sys::listing_forget();  // the file may be new, or change
    sys::Regs r = {};
    // Create or empty; open to write over; open to read.
    r.ax = mode[0] == 'w' ? 0x3C00 : over ? 0x3D01 : 0x3D00;
    r.cx = 0;
    r.dx = sys::offset_of(path);
    if (sys::int21(r)) {
        open_error = r.ax;
        return 0;
    }
    f->used = true;
    f->writing = writing;
    f->text = true;
    for (const char *m = mode + 1; *m != 0; m++)
        if (*m == 'b')
            f->text = false;
    f->eof = false;
    f->err = 0;
    f->handle = r.ax;
    f->base = 0;
    f->pos = 0;
    f->len = 0;
    f->held = 0;
    f->held_len = 0;
    f->dos_at = 0;
    return f;
}

// The stream is given up before DOS gets the call: a run that ends inside
// it must not close the handle a second time.
int fclose(FILE *f)
{
    int rc = flush_buffer(f);
    f->used = false;
    sys::Regs r = {};
    r.ax = 0x3E00;
    r.bx = f->handle;
    if (sys::int21(r))
        rc = -1;
    return rc;
}

// DOS has no owners: whoever sits at the PC owns every file.
int ftrusted(FILE *f)
{
    (void)f;
    return 0;
}

int fflush(FILE *f)
{
    return flush_buffer(f);
}

// DOS 3.3 and later write a file's buffers to the disk on request
// (function 68h); an older DOS has no such call, and its buffers go out
// when it needs them.
int fcommit(FILE *f)
{
    if (!f->writing || flush_buffer(f) != 0)
        return -1;
    sys::Regs r = {};
    r.ax = 0x3000;
    sys::int21(r);
    unsigned short version = (unsigned short)(r.ax << 8 | r.ax >> 8);  // major, minor
    if (version < 0x031E)
        return 0;
    r.ax = 0x6800;
    r.bx = f->handle;
    return sys::int21(r) ? -1 : 0;
}

namespace {

// fgetc's way when the byte at hand is none to give as it stands: a refill,
// a 0x1A or 0x0D in text mode, the end, a failure.
__attribute__((noinline)) int fgetc_slow(FILE *f)
{
    if (f->writing) {
        f->err = 5;
        return END_OF_FILE;
    }
    for (;;) {
        if (f->eof || f->err)
            return END_OF_FILE;
        if (f->pos == f->len && !fill(f))
            return END_OF_FILE;
        unsigned char c = f->buf[f->pos];
        if (f->text && c == 0x1A) {
            f->eof = true;  // the byte stays: the position points at it
            return END_OF_FILE;
        }
        f->pos++;
        if (f->text && c == '\r')
            continue;
        return c;
    }
}

}  // namespace

// The archive is read a byte at a time: a byte of the buffer that needs no
// care goes out at once.
int fgetc(FILE *f)
{
    if (!f->writing && !f->eof && f->err == 0 && f->pos < f->len) {
        unsigned char c = f->buf[f->pos];
        if (!f->text || (c != '\r' && c != 0x1A)) {
            f->pos++;
            return c;
        }
    }
    return fgetc_slow(f);
}

int fputc(int c, FILE *f)
{
    if (!f->writing) {
        f->err = 5;
        return END_OF_FILE;
    }
    if (f->text && c == '\n')
        put(f, '\r');
    put(f, (unsigned char)c);
    return (unsigned char)c;
}

int fprintf(FILE *f, const char *format, ...)
{
    __builtin_va_list args;
    __builtin_va_start(args, format);
    int n = sys::format(sink, f, format, args);
    __builtin_va_end(args);
    return f->err ? -1 : n;
}

int feof(FILE *f)
{
    return f->eof;
}

int ferror(FILE *f)
{
    if (f->err)
        sys::last_error = f->err;
    return f->err;
}

// What a writing stream held goes as though written: the position stays
// where the text that was given ends, until a seek puts it elsewhere.
void clearerr(FILE *f)
{
    if (f->writing) {
        f->base += f->len;
        f->len = 0;
    }
    f->err = 0;
    f->eof = false;
}

// A short write leaves DISK_FULL, which is also the code of DOS's own
// "insufficient disk space".
int fnospace(FILE *f)
{
    return (f != 0 ? f->err : open_error) == sys::DISK_FULL;
}

long ftell(FILE *f)
{
    return f->base + (f->writing ? f->len : f->pos);
}

// A reading stream only takes the new offset: what the buffer holds is
// read from it again, and DOS is asked only for what it does not hold.
int fseek(FILE *f, long offset, int whence)
{
    if (whence != FROM_START || offset < 0)
        return -1;
    if (f->writing) {
        if (flush_buffer(f) != 0 || !move_to(f, offset))
            return -1;
        f->base = offset;
    } else if (offset >= f->held && offset <= f->held + f->held_len) {
        f->base = f->held;
        f->len = f->held_len;
        f->pos = (unsigned short)(offset - f->held);
    } else {
        f->base = offset;
        f->pos = 0;
        f->len = 0;
    }
    f->eof = false;
    return 0;
}

void rewind(FILE *f)
{
    fseek(f, 0, FROM_START);
    f->err = 0;
}

}  // namespace dos
