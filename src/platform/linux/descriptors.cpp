// Directory descriptors: where each one stands, and how many the layer
// holds against the process's limit.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/linux/host.h"
#include "platform/linux/testing.h"

namespace dos {
namespace host {

namespace {

// Directory descriptors that Fd objects hold.
int held = 0;

// Descriptors the layer keeps free beside its directories: the standard
// three, the drive's lock, the archive and the log, the file of kept
// listings, the kernel's table of descriptors and the watch of moves that
// a deletion holds, the few that a listing, a walk of a path, a change of
// mode or the reading of the mount table holds for a moment.
const int SPARE = 16;

// What the last check of the directories kept open found the process to
// need, when the limit could not hold it; 0 otherwise.
int short_of = 0;

// The limit a test set in the process's place; -1 for none.
int limit_set = -1;

}  // namespace

void set_descriptor_limit(int n)
{
    limit_set = n;
}

int descriptors_limit()
{
    if (limit_set >= 0)
        return limit_set;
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

// With the thread that reads ahead, its own are kept free too.
static int spare()
{
    return SPARE + (read_ahead_running() ? AHEAD_FDS : 0);
}

bool descriptors_full()
{
    return held >= descriptors_limit() - spare();
}

bool descriptors_fit(size_t directories)
{
    long needed = (long)directories + spare();
    if (needed <= descriptors_limit())
        return true;
    short_of = (int)needed;
    return false;
}

int descriptors_short()
{
    int needed = short_of;
    short_of = 0;
    return needed;
}

Fd::Fd(int f) : fd(-1), mount(0), dev(0), ino(0), mode(0), uid(0), gid(0), ctime{0, 0}
{
    adopt(f);
}

// The one status a directory costs to be opened: where it stands, what it
// is, whose, and its change time, which stamps the listing read next.
void Fd::adopt(int f)
{
    fd = f;
    if (f >= 0)
        held++;
    mode = 0;  // unknown until the status says
    struct statx x;
    if (f >= 0 && ::statx(f, "", AT_EMPTY_PATH,
                          STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_INO |
                              STATX_CTIME | STATX_MNT_ID,
                          &x) == 0) {
        dev = makedev(x.stx_dev_major, x.stx_dev_minor);
        ino = x.stx_ino;
        mode = x.stx_mode;
        uid = x.stx_uid;
        gid = x.stx_gid;
        ctime = {x.stx_ctime.tv_sec, x.stx_ctime.tv_nsec};
        if (x.stx_mask & STATX_MNT_ID)
            mount = x.stx_mnt_id;
    }
}

Fd::~Fd()
{
    if (fd >= 0) {
        ::close(fd);
        held--;
    }
}

}  // namespace host
}  // namespace dos
