// Statuses of host entries, taken without following a link; where each
// directory descriptor stands, and how many the layer holds. A drive is one file system, as a DOS drive is
// one volume: an entry on another mount than its directory (a file system
// mounted inside the drive, a bind mount over a directory or a file) is not
// part of the drive, and its status is refused as if it were absent.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/linux/host.h"
#include "platform/linux/testing.h"

namespace dos {
namespace host {

namespace {

// Mount ids tell apart bind mounts of one file system, which share a device.
bool mount_differs(uint64_t mount, dev_t dev, const struct statx &x)
{
    if (mount != 0 && (x.stx_mask & STATX_MNT_ID))
        return x.stx_mnt_id != mount;
    return makedev(x.stx_dev_major, x.stx_dev_minor) != dev;
}

void to_stat(const struct statx &x, struct stat &st)
{
    st = {};
    st.st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
    st.st_ino = x.stx_ino;
    st.st_mode = x.stx_mode;
    st.st_nlink = x.stx_nlink;
    st.st_uid = x.stx_uid;
    st.st_gid = x.stx_gid;
    st.st_size = (off_t)x.stx_size;
    st.st_atim = {x.stx_atime.tv_sec, x.stx_atime.tv_nsec};
    st.st_mtim = {x.stx_mtime.tv_sec, x.stx_mtime.tv_nsec};
    st.st_ctim = {x.stx_ctime.tv_sec, x.stx_ctime.tv_nsec};
}

// Directory descriptors that Fd objects hold.
std::atomic<int> held{0};

// Descriptors the layer keeps free beside its directories: the standard
// three, the drive's lock, the archive and the log, the few that a listing,
// a walk of a path, a change of mode or the reading of the mount table
// holds for a moment.
const int SPARE = 16;

// What the last check of the directories kept open found the process to
// need, when the limit could not hold it; 0 otherwise.
std::atomic<int> short_of{0};

// The limit a test set in the process's place; -1 for none.
std::atomic<int> limit_set{-1};

}  // namespace

void set_descriptor_limit(int n)
{
    limit_set.store(n, std::memory_order_relaxed);
}

int descriptors_limit()
{
    int set = limit_set.load(std::memory_order_relaxed);
    if (set >= 0)
        return set;
    // Taken once, by whichever thread asks first.
    static const int limit = [] {
        struct rlimit r;
        int n = 1 << 20;
        if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur != RLIM_INFINITY &&
            r.rlim_cur < (rlim_t)n)
            n = (int)r.rlim_cur;
        return n;
    }();
    return limit;
}

bool descriptors_full()
{
    return held.load(std::memory_order_relaxed) >= descriptors_limit() - SPARE;
}

bool descriptors_fit(size_t directories)
{
    long needed = (long)directories + SPARE;
    if (needed <= descriptors_limit())
        return true;
    short_of.store((int)needed, std::memory_order_relaxed);
    return false;
}

int descriptors_short()
{
    return short_of.exchange(0, std::memory_order_relaxed);
}

Fd::Fd(int f) : fd(-1), mount(0), dev(0), ino(0), mode(0), ctime{0, 0}
{
    adopt(f);
}

// The one status a directory costs to be opened: where it stands, what it
// is, and its change time, which stamps the listing read next.
void Fd::adopt(int f)
{
    fd = f;
    if (f >= 0)
        held.fetch_add(1, std::memory_order_relaxed);
    struct statx x;
    if (f >= 0 &&
        ::statx(f, "", AT_EMPTY_PATH,
                STATX_TYPE | STATX_MODE | STATX_INO | STATX_CTIME | STATX_MNT_ID, &x) == 0) {
        dev = makedev(x.stx_dev_major, x.stx_dev_minor);
        ino = x.stx_ino;
        mode = x.stx_mode;
        ctime = {x.stx_ctime.tv_sec, x.stx_ctime.tv_nsec};
        if (x.stx_mask & STATX_MNT_ID)
            mount = x.stx_mnt_id;
    }
}

Fd::~Fd()
{
    if (fd >= 0) {
        ::close(fd);
        held.fetch_sub(1, std::memory_order_relaxed);
    }
}

bool same_mount(const Fd &a, const Fd &b)
{
    if (a.mount != 0 && b.mount != 0)
        return a.mount == b.mount;
    return a.dev == b.dev;
}

bool same_mount(const Fd &dir, int fd)
{
    struct statx x;
    return ::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &x) == 0 &&
           !mount_differs(dir.mount, dir.dev, x);
}

int entry_stat(const Fd &dir, const char *name, struct stat &st)
{
    struct statx x;
    if (::statx(dir.fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_BASIC_STATS | STATX_MNT_ID, &x) != 0)
        return -1;
    if (mount_differs(dir.mount, dir.dev, x)) {
        errno = EXDEV;
        return -1;
    }
    to_stat(x, st);
    return 0;
}

}  // namespace host
}  // namespace dos
