// The host log. ZORNIK.LOG keeps its DOS format, and names an entry by its
// DOS path only: once /R has deleted "CV final (v3).odt" as
// C:\M~H6NDH5\C~0Q2USX.ODT, no tool can tell its name again. Each run
// appends to the host log a first line (its start time and command), the
// log's line of every entry beside the entry's host path after a tab, and
// a last line (its end time and exit status). Each line is one write to a
// file opened for appending, so runs of other drives that share the file
// never split a line.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/linux/host.h"
#include "platform/linux/hostlog.h"

namespace dos {
namespace host {

namespace {

int fd = -1;
bool failed = false;  // a write failed: the lines stop there
bool ended = false;   // the last line is written
std::string *named;   // the file's name, for the warning

// Writes all of text, or notes the failure once.
void put(const char *text, size_t size)
{
    if (fd < 0 || failed)
        return;
    int saved = errno;
    if (!write_all(fd, text, size, TO_THE_END)) {
        failed = true;
        // Not in a signal handler: the end's write is the last.
        if (!ended)
            warn("cannot write host log " + *named + ": " + reason(errno) +
                 "; its lines stop here");
    }
    errno = saved;
}

// Digits of v at the end of buf (width places at least); returns the start.
char *digits(char *end, long v, int width)
{
    bool negative = v < 0;
    unsigned long u = negative ? (unsigned long)-v : (unsigned long)v;
    char *at = end;
    do {
        *--at = (char)('0' + u % 10);
        u /= 10;
        width--;
    } while (u > 0 || width > 0);
    if (negative)
        *--at = '-';
    return at;
}

// Appends text to buf at n, within size.
void add(char *buf, size_t &n, size_t size, const char *text)
{
    while (*text != 0 && n + 1 < size)
        buf[n++] = *text++;
    buf[n] = 0;
}

void add_number(char *buf, size_t &n, size_t size, long v, int width)
{
    char room[24];
    room[23] = 0;
    add(buf, n, size, digits(room + 23, v, width));
}

// The time now in UTC, as 2026-12-24T02:30:00Z, from the clock alone (no
// time zone files, no locks): the end's line may be written in a signal
// handler.
void add_time(char *buf, size_t &n, size_t size)
{
    struct timespec now = {0, 0};
    ::clock_gettime(CLOCK_REALTIME, &now);
    long secs = (long)now.tv_sec;
    long days = secs / 86400, rest = secs % 86400;
    if (rest < 0) {
        rest += 86400;
        days--;
    }
    // Days since 1970-01-01 to a civil date, in eras of 400 years.
    long z = days + 719468;
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    long day = doy - (153 * mp + 2) / 5 + 1;
    long month = mp < 10 ? mp + 3 : mp - 9;
    long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    add_number(buf, n, size, year, 4);
    add(buf, n, size, "-");
    add_number(buf, n, size, month, 2);
    add(buf, n, size, "-");
    add_number(buf, n, size, day, 2);
    add(buf, n, size, "T");
    add_number(buf, n, size, rest / 3600, 2);
    add(buf, n, size, ":");
    add_number(buf, n, size, rest / 60 % 60, 2);
    add(buf, n, size, ":");
    add_number(buf, n, size, rest % 60, 2);
    add(buf, n, size, "Z ");
}

// A DOS path in the host path's place: its backslashes stay, but no byte
// that would end the line's field or the line (unprintable ones as \xHH).
std::string as_text(const std::string &dos)
{
    std::string out;
    for (unsigned char c : dos) {
        if (c >= 0x20 && c < 0x7F) {
            out += (char)c;
        } else {
            static const char hex[] = "0123456789ABCDEF";
            out += std::string("\\x") + hex[c >> 4] + hex[c & 15];
        }
    }
    return out;
}

// Whether a recorded name has the form of an alias ("L~O104ZC.TXT"), which
// no host name can be made from again.
bool alias_form(const std::string &name)
{
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    size_t tilde = base.find('~');
    if ((tilde != 0 && tilde != 1) || base.size() != tilde + 7)
        return false;
    for (size_t i = tilde + 1; i < base.size(); i++)
        if (!((base[i] >= '0' && base[i] <= '9') || (base[i] >= 'A' && base[i] <= 'Z')))
            return false;
    return true;
}

// The host path that the recorded DOS path would name now: the host names
// of the directories on its way that the drive holds, then the recorded
// names of the rest, as a file made by that DOS name would be called.
// Where a name of the rest is an alias, or not even the drive's root can
// be told, no host name is known: the DOS path.
std::string recorded(const char *path)
{
    std::string dos = path;
    if (dos.size() < 2 || dos[1] != ':')
        return as_text(dos);
    std::vector<std::string> parts;
    std::string part;
    for (size_t i = 2; i <= dos.size(); i++) {
        if (i == dos.size() || dos[i] == '\\') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += dos[i];
        }
    }
    for (size_t k = parts.size() + 1; k-- > 0;) {
        std::string dir = dos.substr(0, 2) + "\\";
        for (size_t i = 0; i < k; i++)
            dir += (i > 0 ? "\\" : "") + parts[i];
        Resolved r;
        if (!resolve_dir(dir.c_str(), r))
            continue;
        std::string out = drive_at(r.drive).root;
        for (const std::string &h : r.host)
            out += "/" + h;
        for (size_t i = k; i < parts.size(); i++) {
            if (alias_form(parts[i]))
                return as_text(dos);
            out += "/" + parts[i];
        }
        return printable(out);
    }
    return as_text(dos);
}

}  // namespace

std::string hostlog_command(int argc, char *argv[])
{
    std::string out;
    for (int i = 0; i < argc; i++) {
        std::string a = i == 0 ? std::string("zornik") : printable(argv[i]);
        if (a.empty() || a.find(' ') != std::string::npos)
            a = "'" + a + "'";
        out += (i > 0 ? " " : "") + a;
    }
    return out;
}

bool hostlog_start(int argc, char *argv[])
{
    const char *file = std::getenv("ZORNIK_HOSTLOG");
    if (file == nullptr)
        return true;
    named = new std::string(printable(file));
    fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        warn("cannot open host log " + *named + " (ZORNIK_HOSTLOG): " + reason(errno));
        return false;
    }
    char stamp[40];
    size_t n = 0;
    stamp[0] = 0;
    add_time(stamp, n, sizeof stamp);
    std::string line = stamp + std::string("start: ") + hostlog_command(argc, argv) + "\n";
    put(line.data(), line.size());
    return true;
}

bool hostlog_wanted()
{
    return fd >= 0 && !failed;
}

int hostlog_fd()
{
    return fd;
}

void hostlog_end(int status, int signal)
{
    if (fd < 0 || ended)
        return;
    ended = true;
    char line[96];
    size_t n = 0;
    line[0] = 0;
    add_time(line, n, sizeof line);
    if (signal != 0) {
        add(line, n, sizeof line, "end: stopped by signal ");
        add_number(line, n, sizeof line, signal, 1);
    } else {
        add(line, n, sizeof line, "end: exit status ");
        add_number(line, n, sizeof line, status, 1);
    }
    add(line, n, sizeof line, "\n");
    put(line, n);
}

}  // namespace host

void hostlog(const char *prefix, const char *path, const char *host)
{
    if (!host::hostlog_wanted())
        return;
    std::string line =
        std::string(prefix) + path + "\t" +
        (host != nullptr && host[0] != 0 ? std::string(host) : host::recorded(path)) + "\n";
    host::put(line.data(), line.size());
}

}  // namespace dos
