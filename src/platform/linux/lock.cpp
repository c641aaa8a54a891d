// One job at a time per drive: a run holds an exclusive lock on its drive's
// root directory until the process ends, so that no second run reads an
// archive that the first is writing, or empties a log under it. The lock
// goes with the process, so a killed run never leaves a drive locked.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/disk.h"
#include "platform/linux/host.h"

namespace dos {

namespace {

// The roots this process holds, by identity: drives that share a root share
// its lock, and a later job of this process finds it already held.
struct Held {
    dev_t dev;
    ino_t ino;
    int fd;  // an open file description of its own, which the lock is on
};

std::vector<Held> &held = *new std::vector<Held>;

}  // namespace

namespace host {

void locks_release_all()
{
    for (const Held &h : held)
        ::close(h.fd);
    held.clear();
}

}  // namespace host

int lockdisk(int n)
{
    host::ensure();
    if (n < 0 || n >= 26 || !host::drive_at(n).medium)
        return 0;  // no directory behind it: nothing to share
    int root = host::drive_at(n).root_fd->fd;
    struct stat st;
    if (::fstat(root, &st) != 0)
        return 0;  // the job's own calls will fail on such a root
    for (const Held &h : held)
        if (h.dev == st.st_dev && h.ino == st.st_ino)
            return 0;
    int fd = ::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) {
            host::warn(std::string("drive ") + (char)('A' + n) + ": is in use by another run");
            return -1;
        }
        // A file system that keeps no locks: there is nothing to hold.
        return 0;
    }
    held.push_back({st.st_dev, st.st_ino, fd});
    return 0;
}

}  // namespace dos
