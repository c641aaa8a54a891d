// Buffered file streams on a mapped drive. Text mode stores "\n" as
// 0x0D 0x0A, drops 0x0D on reading and ends the file at 0x1A; positions are
// offsets of the bytes as stored. A file is opened by its DOS name in a
// directory that the drive layer resolved, never through a link, and only
// as a regular file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "platform/linux/host.h"
#include "platform/stream.h"

namespace dos {

struct FILE {
    int fd;
    bool writing;
    bool text;
    bool eof;
    bool err;
    int errnum;           // errno of the failure that set err
    off_t base;           // file offset of buf[0]
    size_t pos;           // reading: next byte in buf
    volatile size_t len;  // bytes in buf
    // Reading: a seek outside what buf holds, made at the next read; until
    // then buf stays, and a later seek into it needs no system call.
    bool seeking;
    off_t want;
    unsigned char buf[16384];
};

namespace {

// Test hooks: which reads from the host fail, and which commits, counted
// from each hook's setting; empty: none.
// (Never destroyed: host.h.)
std::function<bool(long)> &read_fault = *new std::function<bool(long)>;
long reads_made = 0;
std::function<bool(long)> &commit_fault = *new std::function<bool(long)>;
long commits_made = 0;

std::vector<FILE *> &open_streams = *new std::vector<FILE *>;  // never destroyed: host.h

// A stream that failed says why again: errno takes its first failure's.
int failed(FILE *f)
{
    errno = f->errnum;
    return -1;
}

void set_failed(FILE *f, int err)
{
    if (!f->err)
        f->errnum = err != 0 ? err : EIO;
    f->err = true;
}

int flush_buffer(FILE *f)
{
    if (!f->writing || f->len == 0)
        return f->err ? failed(f) : 0;
    host::Critical guard;
    bool ok = host::write_all(f->fd, f->buf, f->len, host::TO_THE_END);
    f->base += (off_t)f->len;
    f->len = 0;
    if (!ok)
        set_failed(f, errno);
    return ok ? 0 : failed(f);
}

bool fill(FILE *f)
{
    if (f->seeking) {
        f->seeking = false;
        f->pos = 0;
        f->len = 0;
        f->base = f->want;
        if (::lseek(f->fd, f->want, SEEK_SET) < 0) {
            set_failed(f, errno);
            return false;
        }
    }
    f->base += (off_t)f->len;
    f->pos = 0;
    f->len = 0;
    for (;;) {
        if (read_fault && read_fault(reads_made++)) {
            set_failed(f, EIO);
            return false;
        }
        ssize_t n = ::read(f->fd, f->buf, sizeof f->buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            set_failed(f, errno);
        else if (n == 0)
            f->eof = true;
        else
            f->len = (size_t)n;
        return n > 0;
    }
}

void put(FILE *f, unsigned char c)
{
    if (f->len == sizeof f->buf)
        flush_buffer(f);
    host::Critical guard;
    f->buf[f->len] = c;
    f->len = f->len + 1;
}

// Takes the name of r's entry, seen as st, off its directory, without
// following it: what a link points to, and the file that another hard
// link keeps, stay as they are.
bool take_name(host::Resolved &r, const struct stat &st)
{
    if (!host::dir_reached(r.parent))
        return false;
    if (::unlinkat(r.parent->fd->fd, r.entry->host.c_str(), 0) != 0 && errno != ENOENT)
        return false;
    host::mode_forget(st);
    host::dir_deleted(r.entry);
    return true;
}

// emptying: a file opened for writing is created when missing and emptied;
// otherwise it must exist and keeps its bytes.
int open_on_drive(const char *path, bool writing, bool emptying)
{
    host::Resolved r;
    if (!host::resolve(path, r) || r.parent == nullptr)
        return -1;
    int dirfd = r.parent->fd->fd;
    const bool renewing = writing && emptying;
    std::string name;
    bool created = false;
    if (r.entry != nullptr) {
        struct stat st;
        if (host::entry_stat(*r.parent->fd, r.entry->host.c_str(), st) != 0)
            return -1;
        name = r.entry->host;
        // A file to be written anew is never written through another
        // user's file, nor through a link, a FIFO or a device: the name is
        // the run's own, and a new file takes it.
        if (renewing && !S_ISDIR(st.st_mode) &&
            (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) {
            if (!take_name(r, st))
                return -1;
            created = true;
        } else if (!S_ISREG(st.st_mode) || (writing && !(st.st_mode & S_IWUSR))) {
            // DOS opens files only; and a read-only file is not written.
            errno = !S_ISREG(st.st_mode) ? host::E_NOT_FILE : EACCES;
            return -1;
        }
    } else {
        if (!renewing || !host::dos_clean(r.name)) {
            errno = ENOENT;
            return -1;
        }
        name = r.name;
        created = true;
    }
    // Truncated only once it is known to be this drive's own file: a file
    // with a second hard link may stand outside the drive as well. Nor is
    // the file that this run's own output goes to read or written: the
    // console's texts would mix with the archive's or the log's lines. A
    // name taken for a new file is taken for good: whatever another
    // process put there since is not written.
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (writing ? O_WRONLY : O_RDONLY);
    if (created)
        flags |= O_CREAT | O_EXCL;
    else if (renewing)
        flags |= O_CREAT;
    int fd = ::openat(dirfd, name.c_str(), flags, 0644);
    if (fd < 0)
        return -1;
    struct stat st;
    int refused;
    if (::fstat(fd, &st) != 0)
        refused = errno;
    else if (!S_ISREG(st.st_mode))
        refused = host::E_NOT_FILE;
    else if (!host::same_mount(*r.parent->fd, fd))
        refused = EXDEV;
    else
        refused = host::output_of(st.st_dev, st.st_ino);
    if (refused == 0 && writing && st.st_nlink > 1)
        refused = host::E_LINKED;
    if (refused == 0 && renewing && st.st_uid != ::geteuid())
        refused = EACCES;  // another user's file took the name after the look at it
    if (refused == 0 && renewing && ::ftruncate(fd, 0) != 0)
        refused = errno;
    if (refused != 0) {
        ::close(fd);
        errno = refused;
        return -1;
    }
    // Whatever the user's file mask: no other user may change what the run
    // writes. A file system without modes keeps its own.
    if (renewing)
        ::fchmod(fd, 0644);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (created) {
        // Closed should the listing's memory run out.
        std::unique_ptr<int, void (*)(int *)> open_until_added(&fd, [](int *f) { ::close(*f); });
        host::dir_added(r.parent, name);
        open_until_added.release();
    }
    return fd;
}

}  // namespace

namespace host {

void set_read_fault(std::function<bool(long index)> fails)
{
    read_fault = std::move(fails);
    reads_made = 0;
}

void set_commit_fault(std::function<bool(long index)> fails)
{
    commit_fault = std::move(fails);
    commits_made = 0;
}

void streams_flush_all(bool closing)
{
    std::vector<FILE *> all = open_streams;
    for (FILE *f : all) {
        if (closing)
            dos::fclose(f);
        else
            flush_buffer(f);
    }
}

// From a signal handler: only write(2), and only buffers that no code is
// changing (the handler waits for the end of every such stretch).
void streams_emergency_flush()
{
    for (FILE *f : open_streams)
        if (f->writing && f->len > 0)
            host::write_all(f->fd, f->buf, f->len, host::TO_THE_END);
}

}  // namespace host

FILE *fopen(const char *path, const char *mode)
{
    bool over = mode[0] == 'r' && mode[1] == '+';
    bool writing = mode[0] == 'w' || over;
    if (mode[0] != 'r' && mode[0] != 'w')
        return nullptr;
    // Memory first, so that its lack never leaves a file open.
    std::unique_ptr<FILE> f(new FILE());
    open_streams.reserve(open_streams.size() + 1);
    int fd = open_on_drive(path, writing, !over);
    if (fd < 0)
        return nullptr;
    f->fd = fd;
    f->writing = writing;
    f->text = std::strchr(mode, 'b') == nullptr;
    host::Critical guard;
    open_streams.push_back(f.get());
    return f.release();
}

int fclose(FILE *f)
{
    int rc = flush_buffer(f);
    {
        host::Critical guard;
        open_streams.erase(std::remove(open_streams.begin(), open_streams.end(), f),
                           open_streams.end());
    }
    if (::close(f->fd) != 0)
        rc = -1;
    delete f;
    return rc;
}

int ftrusted(FILE *f)
{
    struct stat st;
    if (::fstat(f->fd, &st) != 0)
        return -1;
    // The path the file has now, for the text that tells how to fix it.
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", f->fd);
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    int refused = host::trust_of(st, n > 0 ? std::string(target, (size_t)n) : std::string());
    if (refused != 0) {
        errno = refused;
        return -1;
    }
    return 0;
}

int fflush(FILE *f)
{
    return flush_buffer(f);
}

// A file system that cannot sync a file (EINVAL) keeps it as well as it
// can; nothing more is to be had from it.
int fcommit(FILE *f)
{
    if (!f->writing || flush_buffer(f) != 0)
        return -1;
    if (commit_fault && commit_fault(commits_made++))
        return -1;
    int rc;
    do
        rc = ::fsync(f->fd);
    while (rc != 0 && errno == EINTR);
    return rc == 0 || errno == EINVAL ? 0 : -1;
}

int fgetc(FILE *f)
{
    // Most characters: the next byte of the buffer, neither a line end's
    // 0x0D nor the end of text.
    if (!f->writing && !f->seeking && f->pos < f->len && !f->eof && !f->err) {
        unsigned char c = f->buf[f->pos];
        if (c > 0x1A || (c != 0x1A && c != '\r') || !f->text) {
            f->pos++;
            return c;
        }
    }
    if (f->writing) {
        set_failed(f, EBADF);
        return END_OF_FILE;
    }
    for (;;) {
        if (f->eof || f->err)
            return END_OF_FILE;
        if ((f->seeking || f->pos == f->len) && !fill(f))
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

int fputc(int c, FILE *f)
{
    if (!f->writing) {
        set_failed(f, EBADF);
        return END_OF_FILE;
    }
    if (f->text && c == '\n')
        put(f, '\r');
    put(f, (unsigned char)c);
    return (unsigned char)c;
}

namespace {

// A format of plain text, %s and %c only (the archive's lines), straight
// into out; false, with nothing written, for any other or when it does not
// fit.
bool format_plain(char *out, size_t room, int &n, const char *format, va_list args)
{
    size_t at = 0;
    for (const char *c = format; *c; c++) {
        const char *text = c;
        size_t len = 1;
        char one;
        if (*c == '%') {
            c++;
            if (*c == 's') {
                text = va_arg(args, const char *);
                len = std::strlen(text);
            } else if (*c == 'c') {
                one = (char)va_arg(args, int);
                text = &one;
            } else if (*c == '%') {
                text = c;
            } else {
                return false;
            }
        }
        if (at + len >= room)
            return false;
        std::memcpy(out + at, text, len);
        at += len;
    }
    out[at] = 0;
    n = (int)at;
    return true;
}

}  // namespace

int fprintf(FILE *f, const char *format, ...)
{
    char small[512];
    va_list args;
    va_start(args, format);
    int n = 0;
    va_list plain;
    va_copy(plain, args);
    bool done = format_plain(small, sizeof small, n, format, plain);
    va_end(plain);
    if (!done)
        n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0)
        return -1;
    std::string big;
    const char *text = small;
    if ((size_t)n >= sizeof small) {
        big.resize((size_t)n + 1);
        va_start(args, format);
        std::vsnprintf(&big[0], big.size(), format, args);
        va_end(args);
        text = big.c_str();
    }
    if (!f->writing) {
        set_failed(f, EBADF);
        return -1;
    }
    // In runs up to the next line end or the buffer's end, each in one
    // stretch that a signal waits for.
    for (int i = 0; i < n;) {
        if (f->text && text[i] == '\n') {
            put(f, '\r');
            put(f, '\n');
            i++;
            continue;
        }
        if (f->len == sizeof f->buf)
            flush_buffer(f);
        size_t room = sizeof f->buf - f->len, run = 0;
        while (run < room && i + (int)run < n && !(f->text && text[i + run] == '\n'))
            run++;
        host::Critical guard;
        std::memcpy(f->buf + f->len, text + i, run);
        f->len = f->len + run;
        i += (int)run;
    }
    return f->err ? -1 : n;
}

int feof(FILE *f)
{
    return f->eof;
}

int ferror(FILE *f)
{
    if (f->err)
        errno = f->errnum;
    return f->err;
}

void clearerr(FILE *f)
{
    host::Critical guard;
    if (f->writing) {
        f->base += (off_t)f->len;
        f->len = 0;
    }
    f->err = false;
    f->errnum = 0;
    f->eof = false;
}

int fnospace(FILE *f)
{
    int err = f != nullptr ? (f->err ? f->errnum : 0) : errno;
    return err == ENOSPC || err == EDQUOT;
}

long ftell(FILE *f)
{
    if (f->writing)
        return (long)(f->base + (off_t)f->len);
    return (long)(f->seeking ? f->want : f->base + (off_t)f->pos);
}

int fseek(FILE *f, long offset, int whence)
{
    if (whence != FROM_START || offset < 0) {
        errno = EINVAL;
        return -1;
    }
    if (f->writing) {
        if (flush_buffer(f) != 0 || ::lseek(f->fd, offset, SEEK_SET) < 0)
            return -1;
        f->base = offset;
    } else if (offset >= f->base && offset <= f->base + (off_t)f->len) {
        f->pos = (size_t)(offset - f->base);  // inside what was read: no system call
        f->seeking = false;
    } else {
        f->seeking = true;
        f->want = offset;
    }
    f->eof = false;
    return 0;
}

void rewind(FILE *f)
{
    fseek(f, 0, FROM_START);
    f->err = false;
    f->errnum = 0;
}

}  // namespace dos
