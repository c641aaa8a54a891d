// The mount points inside a drive, read once from the kernel's table of
// this process's mounts. An entry with a mount over it is not part of the
// drive: a search of a walk and an existence test of a file take a status
// only where a mount point can be.
#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>

#include "platform/linux/host.h"

namespace dos {
namespace host {

namespace {

const long PROC_MAGIC = 0x9fa0;  // the file system of /proc

// Of each drive mapped: its mount points as host paths below its root, or
// unknown when the table could not be read.
struct Inside {
    bool known = false;
    std::set<std::string> keys;
};
std::map<int, Inside> &learned = *new std::map<int, Inside>;  // never destroyed: host.h

// The table's fields escape space, tab, newline and backslash as a
// backslash and three octal digits.
std::string unescaped(const std::string &field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); i++) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += (char)((field[i + 1] - '0') << 6 | (field[i + 2] - '0') << 3 |
                          (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool read_table(std::string &text)
{
    int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Only the kernel's own table: /proc may be hidden under another file
    // system.
    struct statfs fs;
    bool ok = ::fstatfs(fd, &fs) == 0 && (long)fs.f_type == PROC_MAGIC;
    char buf[16384];
    while (ok) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        text.append(buf, (size_t)got);
    }
    ::close(fd);
    return ok;
}

// The mount points below root, as host paths below it, from the table:
// one mount a line, its mount point the fifth field.
Inside inside(const std::string &root)
{
    Inside in;
    std::string text;
    if (root.empty() || !read_table(text))
        return in;
    std::string prefix = root == "/" ? "/" : root + "/";
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        size_t from = 0;
        for (int n = 0; n < 4 && from != std::string::npos; n++) {
            from = line.find(' ', from);
            if (from != std::string::npos)
                from++;
        }
        if (from == std::string::npos)
            return in;  // not the table as the kernel writes it: unknown
        std::string point = unescaped(line.substr(from, line.find(' ', from) - from));
        if (point.size() > prefix.size() && point.compare(0, prefix.size(), prefix) == 0)
            in.keys.insert(point.substr(prefix.size()));
    }
    in.known = true;
    return in;
}

}  // namespace

namespace {

const Inside &learned_of(int drive)
{
    auto it = learned.find(drive);
    if (it == learned.end())
        it = learned.emplace(drive, inside(drive_at(drive).root)).first;
    return it->second;
}

}  // namespace

bool mount_point_may_be(int drive, const std::string &dir, const std::string &host)
{
    const Inside &in = learned_of(drive);
    return !in.known || (!in.keys.empty() && in.keys.count(dir_child_key(dir, host)) != 0);
}

bool mount_points_may_be(int drive)
{
    const Inside &in = learned_of(drive);
    return !in.known || !in.keys.empty();
}

bool mount_points_inside(int drive, std::set<std::string> &keys)
{
    const Inside &in = learned_of(drive);
    keys = in.keys;
    return in.known;
}

void mounts_forget(int drive)
{
    if (drive < 0)
        learned.clear();
    else
        learned.erase(drive);
}

}  // namespace host
}  // namespace dos
