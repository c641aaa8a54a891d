// The console on standard output. On a terminal every text is written at
// once, and the cursor is hidden, shown and moved with the terminal's escape
// sequences; a move waits for the next text, so a spinner step costs one
// write. Redirected output is buffered and receives the texts alone. The
// failure line goes to standard error; the files that standard output and
// standard error write to are known by device and inode.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/cursor.h"
#include "platform/format.h"
#include "platform/linux/host.h"
#include "platform/linux/hostlog.h"
#include "platform/linux/testing.h"

namespace dos {

namespace {

struct Console {
    bool ready = false;
    bool tty = false;
    bool hidden = false;
    int x = 1, y = 1;
    int cols = 80, rows = 25;
    std::string pending;  // a cursor move that waits for the next text
    // Redirected output not yet written: it goes out when the next text
    // does not fit, and a text as large as the whole goes out at once.
    static const size_t OUT_BYTES = 65536;
    char out[OUT_BYTES];
    size_t out_len = 0;
    std::string *sink = nullptr;
};

Console &con = *new Console;  // never destroyed: host.h

// Console text is the least of what a stopped run leaves: a write that
// waits for room (a pipe nobody reads) gives up.
void write_fd(const char *s, size_t n)
{
    host::write_all(1, s, n, host::UNTIL_STOPPED);
}

void write_fd(const std::string &s)
{
    write_fd(s.data(), s.size());
}

void setup()
{
    if (con.ready)
        return;
    con.ready = true;
    con.tty = ::isatty(1) != 0;
    struct winsize ws;
    if (con.tty && ::ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        con.cols = ws.ws_col;
        con.rows = ws.ws_row;
    }
}

bool on_terminal()
{
    return con.tty && con.sink == nullptr;
}

void emit(const char *text, size_t length)
{
    if (con.sink != nullptr) {
        con.sink->append(text, length);
    } else if (con.tty) {
        con.pending.append(text, length);
        write_fd(con.pending);
        con.pending.clear();
    } else {
        if (length > Console::OUT_BYTES - con.out_len) {
            write_fd(con.out, con.out_len);
            con.out_len = 0;
            if (length >= Console::OUT_BYTES) {
                write_fd(text, length);
                return;
            }
        }
        std::memcpy(con.out + con.out_len, text, length);
        con.out_len += length;
    }
}

void emit(const std::string &text)
{
    emit(text.data(), text.size());
}

// The cursor follows what was printed; on a terminal, whose line
// discipline turns "\n" into CR LF, as in redirected output.
void track(const char *text, size_t length)
{
    for (size_t i = 0; i < length; i++)
        cursor_follow(text[i], &con.x, &con.y, con.rows);
}

void track(const std::string &text)
{
    track(text.data(), text.size());
}

}  // namespace

namespace host {

void console_flush()
{
    setup();
    if (on_terminal()) {
        if (!con.pending.empty())
            write_fd(con.pending);
        con.pending.clear();
    } else if (con.out_len != 0) {
        write_fd(con.out, con.out_len);
        con.out_len = 0;
    }
}

// From a signal handler: what is pending is written only as far as there is
// room for it now (the descriptor does not wait), since nothing may read
// the console.
void console_emergency()
{
    if (!con.ready || con.sink != nullptr)
        return;
    int flags = ::fcntl(1, F_GETFL);
    if (flags >= 0)
        ::fcntl(1, F_SETFL, flags | O_NONBLOCK);
    if (con.tty) {
        if (con.hidden) {
            static const char show[] = "\033[?25h";
            host::write_all(1, show, sizeof show - 1, host::TO_THE_END);
        }
    } else if (con.out_len != 0) {
        host::write_all(1, con.out, con.out_len, host::TO_THE_END);
    }
    if (flags >= 0)
        ::fcntl(1, F_SETFL, flags);
}

void capture_console(std::string *sink)
{
    setup();
    con.sink = sink;
    con.x = con.y = 1;
    con.hidden = false;
}

std::string reason(int err)
{
    switch (err) {
    case 0:
        return "reason unknown";
    case E_TWINS:
        return "two host names meet as one DOS name" +
               (twins_named.empty() ? std::string() : ": " + twins_named);
    case E_NOT_FILE:
        return "not a regular file";
    case E_LINKED:
        return "the file has another hard link, maybe outside the drive";
    case E_STDOUT:
        return "it is this run's standard output";
    case E_STDERR:
        return "it is this run's standard error";
    case E_HOSTLOG:
        return "it is this run's host log";
    case E_MOUNTED:
        return "another file system is mounted there";
    case E_OTHERS_WRITE:
        return "others may write to " + untrusted().host +
               " and rename what it holds: chmod +t or chmod go-w it";
    case E_GROUP_WRITE:
        return "the group " + untrusted().who +
               ", which holds other users than its owner, may write to " + untrusted().host +
               " and rename what it holds: chmod +t or chmod go-w it";
    case E_ACL_WRITE:
        return "users or groups named in the access control list of " + untrusted().host +
               " may write to it and rename what it holds: setfacl -b or chmod g-w it";
    case E_OWNER:
        return untrusted().host + " belongs to the user " + untrusted().who +
               ", who may rename what it holds: chown it to this user or root";
    // What fixes each: the owner decides which of the drive's files go.
    case E_UNTRUSTED_TYPE:
        return "it is not a regular file; remove " + refusal().path + " and run /C again";
    case E_UNTRUSTED_OWNER:
        return "it belongs to user " + std::to_string(refusal().owner) +
               "; run /C again as its owner";
    case E_GROUP_WRITABLE:
        return "it is writable by its group; chmod go-w " + refusal().path;
    case E_OTHERS_WRITABLE:
        return "it is writable by others; chmod go-w " + refusal().path;
    case E_IN_FORCE:
        return reason(refusal().cause) + "; the earlier archive is still in force";
    default:
        return std::strerror(err);
    }
}

// The regular files that standard output, standard error and the host
// log write to, taken once: the program never changes what its handles 1
// and 2 are, and opens the host log before anything else.
struct Outputs {
    bool ready = false;
    bool any = false;
    bool file[3] = {false, false, false};
    struct stat st[3];
    // Where each file's name stood: its directory and its name there.
    bool placed[3] = {false, false, false};
    dev_t dir_dev[3];
    ino_t dir_ino[3];
    std::string name[3];
};

// Where the file open as fd stands, from the kernel's table of the
// process's descriptors; false where that cannot tell (no such table, a
// file deleted since).
static bool place_of(int fd, const struct stat &file, dev_t &dev, ino_t &ino, std::string &name)
{
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0 || target[0] != '/')
        return false;
    std::string path(target, (size_t)n);
    size_t slash = path.rfind('/');
    struct stat dir, named;
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    // The path must still name the very file: a deleted one reads
    // "... (deleted)", and a name taken since is another file.
    if (::lstat(path.c_str(), &named) != 0 || named.st_dev != file.st_dev ||
        named.st_ino != file.st_ino || ::stat(parent.c_str(), &dir) != 0)
        return false;
    dev = dir.st_dev;
    ino = dir.st_ino;
    name = path.substr(slash + 1);
    return true;
}

static const Outputs &outputs()
{
    static Outputs o;
    if (!o.ready) {
        o.ready = true;
        for (int i = 0; i < 3; i++) {
            int fd = i < 2 ? i + 1 : hostlog_fd();
            o.file[i] = fd >= 0 && ::fstat(fd, &o.st[i]) == 0 && S_ISREG(o.st[i].st_mode);
            o.any = o.any || o.file[i];
            // A file of several names is known by its status alone.
            if (o.file[i] && o.st[i].st_nlink == 1)
                o.placed[i] = place_of(fd, o.st[i], o.dir_dev[i], o.dir_ino[i], o.name[i]);
        }
    }
    return o;
}

bool outputs_to_files()
{
    return outputs().any;
}

int output_of(dev_t dev, ino_t ino)
{
    const Outputs &o = outputs();
    for (int i = 0; i < 3; i++)
        if (o.file[i] && o.st[i].st_dev == dev && o.st[i].st_ino == ino)
            return i == 0 ? E_STDOUT : i == 1 ? E_STDERR : E_HOSTLOG;
    return 0;
}

bool output_may_be(dev_t dev, ino_t ino, const std::string &name)
{
    const Outputs &o = outputs();
    for (int i = 0; i < 3; i++)
        if (o.file[i] &&
            (!o.placed[i] || (o.dir_dev[i] == dev && o.dir_ino[i] == ino && o.name[i] == name)))
            return true;
    return false;
}

}  // namespace host

namespace {

// Writes line ("zornik: " is put before it) on standard error. Where that
// shows among standard output's texts (one terminal, or one file), what
// standard output holds goes first and the line starts on a line of its
// own; it ends there unless ended, when a fatal error's message follows.
bool to_stderr(const std::string &line, bool ended)
{
    int err = errno;  // before anything here can change it
    setup();
    struct stat out, fail;
    bool shared = con.sink == nullptr && ::fstat(1, &out) == 0 && ::fstat(2, &fail) == 0 &&
                  out.st_dev == fail.st_dev && out.st_ino == fail.st_ino;
    if (!shared) {
        host::warn(line);
        errno = err;
        return false;
    }
    host::console_flush();
    std::string text = (con.x != 1 ? "\n" : "") + std::string("zornik: ") + line +
                       (ended ? "\n" : "");
    host::Critical guard;
    track(text);
    host::write_all(2, text.data(), text.size(), host::TO_THE_END);
    errno = err;
    return true;
}

// The host path of the entry that a DOS path names, for a failure line;
// empty where it cannot be told.
std::string host_path_of(const char *path)
{
    int saved = errno;
    std::string out;
    host::Resolved r;
    if (host::resolve(path, r)) {
        const host::Drive &d = host::drive_at(r.drive);
        out = d.root;
        for (const std::string &h : r.host)
            out += "/" + h;
        if (r.entry != nullptr)
            out += "/" + r.entry->host;
    }
    errno = saved;
    return out.empty() ? out : host::printable(out);
}

}  // namespace

void failure(const char *action, const char *path, const char *reason)
{
    int err = errno;
    to_stderr(std::string("cannot ") + action + " " + path + ": " +
                  (reason != nullptr ? std::string(reason) : host::reason(err)),
              false);
}

int warning(const char *action, const char *path, const char *host, const char *reason)
{
    int err = errno;
    std::string where = host != nullptr ? std::string(host) : host_path_of(path);
    return to_stderr(std::string("cannot ") + action + " " + path +
                         (where.empty() ? "" : " (" + where + ")") + ": " +
                         (reason != nullptr ? std::string(reason) : host::reason(err)),
                     true);
}

void failuretext(const char *text)
{
    to_stderr(text, false);
}

int isoutput(const char *path)
{
    // Output to a terminal, a pipe or a device, the usual case, costs
    // nothing.
    if (!host::outputs().any)
        return 0;
    int saved = errno;
    int own = 0;
    host::Resolved r;
    if (host::resolve(path, r) && r.entry != nullptr) {
        struct stat st;
        if (::fstatat(r.parent->fd->fd, r.entry->host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            own = host::output_of(st.st_dev, st.st_ino);
    }
    errno = saved;
    return own == host::E_STDOUT ? 1 : own == host::E_STDERR ? 2 : 0;
}

// Every file that standard output or standard error writes to can be
// named here.
int outputondrive(int drive)
{
    (void)drive;
    return 0;
}

int printf(const char *format, ...)
{
    setup();
    va_list args;
    va_start(args, format);
    // Plain text and a lone "%s" (the spinner's every step) need no
    // formatter: they go out as they stand.
    const char *whole = nullptr;
    if (format[0] == '%' && format[1] == 's' && format[2] == 0) {
        whole = va_arg(args, const char *);
        if (whole == nullptr)
            whole = "(null)";
    } else if (std::strchr(format, '%') == nullptr) {
        whole = format;
    }
    if (whole != nullptr) {
        va_end(args);
        size_t length = std::strlen(whole);
        host::Critical guard;
        track(whole, length);
        emit(whole, length);
        return (int)length;
    }
    std::string text;
    int n = fmt::format([](void *context, const char *run,
                           unsigned length) { ((std::string *)context)->append(run, length); },
                        &text, format, args);
    va_end(args);
    host::Critical guard;
    track(text);
    emit(text);
    return n;
}

void _setcursortype(int type)
{
    setup();
    host::Critical guard;
    con.hidden = type == 0;
    if (on_terminal())
        emit(type == 0 ? "\033[?25l" : "\033[?25h");
}

int wherex()
{
    setup();
    return con.x;
}

int wherey()
{
    setup();
    return con.y;
}

void gotoxy(int x, int y)
{
    setup();
    if (x < 1 || y < 1 || x > con.cols || y > con.rows)
        return;
    // Only the pending move is a buffer that a stopping signal must not
    // find half changed: the end of a run reads no cursor.
    if (on_terminal()) {
        host::Critical guard;
        char move[48];
        int n = 0;
        // Moves are relative in rows: where the screen has put the first
        // row of the run is not known.
        if (y < con.y)
            n += std::snprintf(move + n, sizeof move - n, "\033[%dA", con.y - y);
        else if (y > con.y)
            n += std::snprintf(move + n, sizeof move - n, "\033[%dB", y - con.y);
        std::snprintf(move + n, sizeof move - n, "\033[%dG", x);
        con.pending += move;
    }
    con.x = x;
    con.y = y;
}

// SIGINT reaches the process by itself.
void pollbreak() {}

}  // namespace dos
