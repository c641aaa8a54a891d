// Changing an entry's write permission. The mode is changed through a
// descriptor of the entry itself, opened without following a link and
// checked to be the file or directory that was seen, so an entry swapped for
// a link meanwhile changes nothing outside. A file with more than one link
// may stand outside the drive as well: its mode is never changed, it is
// writable or read-only in this layer's view only (a deletion on Linux needs
// no write permission on the file).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <utility>

#include "platform/linux/host.h"

namespace dos {
namespace host {

namespace {

// The write permission shown for files with more than one link, by device
// and inode. (Never destroyed: host.h.)
std::map<std::pair<dev_t, ino_t>, bool> &viewed = *new std::map<std::pair<dev_t, ino_t>, bool>;

bool shared(const struct stat &st)
{
    return !S_ISDIR(st.st_mode) && st.st_nlink > 1;
}

bool same_entry(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
           (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
}

// Without /proc a regular file or a directory can still be opened itself;
// nothing else is opened, as opening a device may act on it.
int mode_without_proc(const Fd &dir, const char *name, const struct stat &seen, mode_t mode)
{
    if (!S_ISREG(seen.st_mode) && !S_ISDIR(seen.st_mode)) {
        errno = EPERM;
        return -1;
    }
    int fd = ::openat(dir.fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat now;
    int rc = -1;
    if (::fstat(fd, &now) == 0 && same_entry(now, seen))
        rc = ::fchmod(fd, mode);
    else
        errno = ESTALE;
    int saved = errno;
    ::close(fd);
    errno = saved;
    return rc;
}

}  // namespace

bool mode_read_only(const struct stat &st)
{
    if (S_ISLNK(st.st_mode))
        return false;  // a link is always writable
    if (shared(st)) {
        auto v = viewed.find({st.st_dev, st.st_ino});
        if (v != viewed.end())
            return !v->second;
    }
    return !(st.st_mode & S_IWUSR);
}

int mode_set(const Fd &dir, const char *name, const struct stat &seen, bool writable)
{
    int fd = ::openat(dir.fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat now;
    if (::fstat(fd, &now) != 0 || !same_entry(now, seen)) {
        ::close(fd);
        errno = ESTALE;  // not the entry that was seen: swapped meanwhile
        return -1;
    }
    if (shared(now)) {
        ::close(fd);
        viewed[{now.st_dev, now.st_ino}] = writable;
        return 0;
    }
    mode_t mode = (writable ? (now.st_mode | S_IWUSR) : (now.st_mode & ~S_IWUSR)) & 07777;
    // The descriptor's entry in /proc names the inode itself, whatever
    // happens to the name meanwhile.
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    int rc = ::chmod(self, mode);
    if (rc != 0 && errno == ENOENT)
        rc = mode_without_proc(dir, name, now, mode);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return rc;
}

int remove_in(int parent_fd, const char *name, int flags)
{
    int rc = ::unlinkat(parent_fd, name, flags);
    if (rc == 0 || errno != EACCES)
        return rc;
    struct stat ps;
    if (::fstat(parent_fd, &ps) != 0 || (ps.st_mode & S_IWUSR) || ps.st_uid != ::geteuid()) {
        errno = EACCES;
        return -1;
    }
    // A stopping signal waits until the bit is given back: the directory
    // never keeps a mode that the run lent it.
    Critical hold;
    if (::fchmod(parent_fd, (ps.st_mode | S_IWUSR) & 07777) != 0) {
        errno = EACCES;
        return -1;
    }
    rc = ::unlinkat(parent_fd, name, flags);
    int saved = errno;
    ::fchmod(parent_fd, ps.st_mode & 07777);
    errno = saved;
    return rc;
}

void mode_forget(const struct stat &st)
{
    if (shared(st))
        viewed.erase({st.st_dev, st.st_ino});
}

void modes_forget_all()
{
    viewed.clear();
}

}  // namespace host
}  // namespace dos
