// Statuses of host entries, taken without following a link. A drive is one
// file system, as a DOS drive is one volume: an entry on another mount than
// its directory (a file system mounted inside the drive, a bind mount over
// a directory or a file) is not part of the drive, and its status is
// refused as if it were absent.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include "platform/linux/host.h"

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

}  // namespace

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
