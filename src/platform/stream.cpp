// Buffered file streams of every platform, over the raw seam. Text mode
// stores "\n" as 0x0D 0x0A, drops 0x0D on reading and ends the file at
// 0x1A; positions are offsets of the bytes as stored. A write that the disk
// takes only in part marks the stream as failed. The streams live in a
// fixed table, so opening one takes no memory that could run out; the
// platform's build sets the table's size and each buffer's.
#include "platform/stream.h"

#include "platform/format.h"
#include "platform/raw.h"
#include "platform/system.h"

#ifndef ZORNIK_STREAMS
#error "the platform's build sets ZORNIK_STREAMS and ZORNIK_STREAM_BUFFER"
#endif

namespace dos {

struct FILE {
    bool used;
    bool writing;
    bool text;
    bool eof;
    bool bad;  // a read or write failed; err says why
    int err;
    int handle;
    // Writing: buf holds len bytes for offset base on. Reading: the next
    // byte is at offset base + pos, and buf[pos] while pos < len; what buf
    // holds from the file is held_len bytes from offset held, kept across
    // seeks.
    long base;
    unsigned pos;
    unsigned len;
    long held;
    unsigned held_len;
    long raw_at;  // reading: where the handle's position stands; -1: unknown
    unsigned char buf[ZORNIK_STREAM_BUFFER];
};

namespace {

const unsigned BUFFER = ZORNIK_STREAM_BUFFER;
FILE table[ZORNIK_STREAMS];
// Why the last fopen that failed did.
int open_error;

// A stream that failed says why again: the layer's last reason becomes
// its first failure's.
int failed(FILE *f, int reason)
{
    if (!f->bad) {
        f->bad = true;
        f->err = reason;
    }
    raw::set_error(f->err);
    return -1;
}

// Reads the buffer's worth from the offset of the next byte; the handle's
// position moves only when it stands elsewhere.
bool fill(FILE *f)
{
    long at = f->base + (long)f->pos;
    f->base = at;
    f->pos = 0;
    f->len = 0;
    f->held = at;
    f->held_len = 0;
    if (f->raw_at != at) {
        if (!raw::seek(f->handle, at)) {
            failed(f, raw::error());
            f->raw_at = -1;
            return false;
        }
        f->raw_at = at;
    }
    int n = raw::read(f->handle, f->buf, BUFFER);
    if (n < 0) {
        failed(f, raw::error());
        f->raw_at = -1;
    } else if (n == 0) {
        f->eof = true;
    } else {
        f->len = f->held_len = (unsigned)n;
        f->raw_at += n;
    }
    return f->len > 0;
}

// Text as the stream stores it, in text mode each "\n" as 0x0D 0x0A, a
// full buffer written out on the way: the buffer goes out before a byte
// that finds fewer than two free, as a line end needs, and the bytes up to
// a line end or that point are copied as one run. The caller holds the
// stretch.
void put_bytes(FILE *f, const char *text, unsigned n)
{
    unsigned i = 0;
    while (i < n) {
        if (f->len + 2 > BUFFER)
            fflush(f);
        if (f->text && text[i] == '\n') {
            f->buf[f->len++] = '\r';
            f->buf[f->len++] = '\n';
            i++;
            continue;
        }
        unsigned run = BUFFER - 1 - f->len;
        if (run > n - i)
            run = n - i;
        unsigned char *to = f->buf + f->len;
        const char *from = text + i;
        unsigned k = 0;
        if (f->text)
            while (k < run && from[k] != '\n') {
                to[k] = (unsigned char)from[k];
                k++;
            }
        else
            for (; k < run; k++)
                to[k] = (unsigned char)from[k];
        f->len += k;
        i += k;
    }
}

// One byte as put_bytes puts it.
inline void put_byte(FILE *f, char c)
{
    if (f->len + 2 > BUFFER)
        fflush(f);
    if (c == '\n' && f->text)
        f->buf[f->len++] = '\r';
    f->buf[f->len++] = (unsigned char)c;
}

// put_bytes as one stretch that a stopping signal waits for.
void put_text(FILE *f, const char *text, unsigned n)
{
    raw::hold();
    put_bytes(f, text, n);
    raw::release();
}

void sink(void *context, const char *text, unsigned length)
{
    put_text((FILE *)context, text, length);
}

}  // namespace

namespace streams {

void close_all()
{
    for (int i = 0; i < ZORNIK_STREAMS; i++)
        if (table[i].used)
            fclose(&table[i]);
}

bool none_open()
{
    for (int i = 0; i < ZORNIK_STREAMS; i++)
        if (table[i].used)
            return false;
    return true;
}

void emergency_flush()
{
    for (int i = 0; i < ZORNIK_STREAMS; i++) {
        FILE *f = &table[i];
        if (f->used && f->writing && f->len > 0)
            raw::write(f->handle, f->buf, f->len);
    }
}

}  // namespace streams

FILE *fopen(const char *path, const char *mode)
{
    if (mode[0] != 'r' && mode[0] != 'w') {
        open_error = raw::WRONG_WAY;
        raw::set_error(open_error);
        return 0;
    }
    FILE *f = 0;
    for (int i = 0; i < ZORNIK_STREAMS && f == 0; i++)
        if (!table[i].used)
            f = &table[i];
    if (f == 0) {
        open_error = raw::TOO_MANY;
        raw::set_error(open_error);
        return 0;
    }
    bool over = mode[0] == 'r' && mode[1] == '+';
    raw::Access access = mode[0] == 'w' ? raw::WRITE_NEW : over ? raw::WRITE_OVER : raw::READ;
    int handle = raw::open(path, access);
    if (handle < 0) {
        open_error = raw::error();
        return 0;
    }
    raw::hold();
    f->writing = access != raw::READ;
    f->text = true;
    for (const char *m = mode + 1; *m != 0; m++)
        if (*m == 'b')
            f->text = false;
    f->eof = false;
    f->bad = false;
    f->err = 0;
    f->handle = handle;
    f->base = 0;
    f->pos = 0;
    f->len = 0;
    f->held = 0;
    f->held_len = 0;
    f->raw_at = 0;
    f->used = true;
    raw::release();
    return f;
}

// The stream is given up before the system gets the call: a run that ends
// inside it must not close the handle a second time.
int fclose(FILE *f)
{
    int rc = fflush(f);
    raw::hold();
    f->used = false;
    raw::release();
    if (!raw::close(f->handle))
        rc = -1;
    return rc;
}

int ftrusted(FILE *f)
{
    return raw::trusted(f->handle);
}

// The buffer counts as written before the system gets it: a run that ends
// inside the write (on DOS, a critical error answered Abort ends the
// program through a flush of every stream) must not write the same bytes
// twice.
int fflush(FILE *f)
{
    if (!f->writing || f->len == 0)
        return f->bad ? failed(f, f->err) : 0;
    unsigned n = f->len;
    raw::hold();
    f->base += (long)n;
    f->len = 0;
    bool ok = raw::write(f->handle, f->buf, n);
    raw::release();
    return ok ? 0 : failed(f, raw::error());
}

int fcommit(FILE *f)
{
    if (!f->writing || fflush(f) != 0)
        return -1;
    return raw::commit(f->handle) ? 0 : -1;
}

namespace {

// fgetc's way when the byte at hand is none to give as it stands: a refill,
// a 0x1A or 0x0D in text mode, the end, a failure.
__attribute__((noinline)) int fgetc_slow(FILE *f)
{
    if (f->writing) {
        failed(f, raw::WRONG_WAY);
        return END_OF_FILE;
    }
    for (;;) {
        if (f->eof || f->bad)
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
    if (!f->writing && !f->eof && !f->bad && f->pos < f->len) {
        unsigned char c = f->buf[f->pos];
        if (!f->text || (c != '\r' && c != 0x1A)) {
            f->pos++;
            return c;
        }
    }
    return fgetc_slow(f);
}

// A machine word of bytes, and whether any of its bytes is 0: exact for
// the word as a whole (which byte, it does not tell).
typedef unsigned long Word;
const Word ONES = ~(Word)0 / 255;
inline Word zero_byte(Word w)
{
    return (w - ONES) & ~w & (ONES * 0x80);
}

// The archive's lines: a stretch of the buffer that needs no care goes out
// without a call per byte, a word at a time where no byte of it is a line
// end (or, in text mode, a carriage return or 0x1A).
int fgetline(FILE *f, char *out, int room, int *last)
{
    int n = 0;
    for (;;) {
        if (!f->writing && !f->eof && !f->bad) {
            // In locals: the bytes stored could be the stream's own, as far
            // as the compiler knows.
            const unsigned char *buf = (const unsigned char *)f->buf;
            unsigned pos = f->pos, len = f->len;
            bool text = f->text;
            while (pos < len) {
                // (Where a word holds 8 bytes: for DOS's 4 the loop would cost
                // more bytes of the program than it saves time.)
                if (sizeof(Word) == 8 && len - pos >= sizeof(Word)) {
                    Word w;
                    __builtin_memcpy(&w, buf + pos, sizeof w);
                    Word hit = zero_byte(w ^ (ONES * '\n'));
                    if (text)
                        hit |= zero_byte(w ^ (ONES * '\r')) | zero_byte(w ^ (ONES * 0x1A));
                    if (hit == 0) {
                        if (room - n >= (int)sizeof w) {
                            __builtin_memcpy(out + n, &w, sizeof w);
                            n += (int)sizeof w;
                        } else {
                            for (unsigned i = 0; i < sizeof w && n < room; i++)
                                out[n++] = (char)buf[pos + i];
                        }
                        pos += sizeof w;
                        continue;
                    }
                }
                // The word that holds one, a byte at a time.
                unsigned stop = len - pos > sizeof(Word) ? pos + (unsigned)sizeof(Word) : len;
                bool ended = false;
                while (pos < stop) {
                    unsigned char c = buf[pos];
                    if (text && c == 0x1A) {
                        ended = true;
                        break;
                    }
                    pos++;
                    if (text && c == '\r')
                        continue;  // dropped, as fgetc drops it
                    if (c == '\n') {
                        f->pos = pos;
                        *last = '\n';
                        return n;
                    }
                    if (n < room)
                        out[n++] = (char)c;
                }
                if (ended)
                    break;
            }
            f->pos = pos;
        }
        int c = fgetc_slow(f);
        if (c == '\n' || c == END_OF_FILE) {
            *last = c;
            return n;
        }
        if (n < room)
            out[n++] = (char)c;
    }
}

int fputc(int c, FILE *f)
{
    if (!f->writing) {
        failed(f, raw::WRONG_WAY);
        return END_OF_FILE;
    }
    char one = (char)c;
    put_text(f, &one, 1);
    return (unsigned char)c;
}

int fprintf(FILE *f, const char *format, ...)
{
    if (!f->writing)
        return failed(f, raw::WRONG_WAY);
    __builtin_va_list args;
    __builtin_va_start(args, format);
    int n;
    // "%s" and "%s%c", the archive's every line, need no formatter.
    if (format[0] == '%' && format[1] == 's' &&
        (format[2] == 0 || (format[2] == '%' && format[3] == 'c' && format[4] == 0))) {
        const char *s = __builtin_va_arg(args, const char *);
        if (s == 0)
            s = "(null)";
        unsigned length = (unsigned)strlen(s);
        raw::hold();
        put_bytes(f, s, length);
        n = (int)length;
        if (format[2] != 0) {
            put_byte(f, (char)__builtin_va_arg(args, int));
            n++;
        }
        raw::release();
    } else {
        n = fmt::format(sink, f, format, args);
    }
    __builtin_va_end(args);
    return f->bad ? -1 : n;
}

int feof(FILE *f)
{
    return f->eof;
}

int ferror(FILE *f)
{
    if (f->bad)
        raw::set_error(f->err);
    return f->bad;
}

// What a writing stream held goes as though written: the position stays
// where the text that was given ends, until a seek puts it elsewhere.
void clearerr(FILE *f)
{
    raw::hold();
    if (f->writing) {
        f->base += (long)f->len;
        f->len = 0;
    }
    f->bad = false;
    f->err = 0;
    f->eof = false;
    raw::release();
}

int fnospace(FILE *f)
{
    if (f == 0)
        return raw::no_room(open_error);
    return f->bad && raw::no_room(f->err);
}

long ftell(FILE *f)
{
    return f->base + (long)(f->writing ? f->len : f->pos);
}

// A reading stream only takes the new offset: what the buffer holds is
// read from it again, and the system is asked only for what it does not
// hold.
int fseek(FILE *f, long offset, int whence)
{
    if (whence != FROM_START || offset < 0) {
        raw::set_error(raw::WRONG_WAY);
        return -1;
    }
    if (f->writing) {
        if (fflush(f) != 0)
            return -1;
        if (!raw::seek(f->handle, offset))
            return -1;
        f->base = offset;
    } else if (offset >= f->held && offset <= f->held + (long)f->held_len) {
        f->base = f->held;
        f->len = f->held_len;
        f->pos = (unsigned)(offset - f->held);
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
    f->bad = false;
    f->err = 0;
}

}  // namespace dos
