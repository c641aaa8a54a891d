// Deleting an entry that the archive does not list, whole: a file, or a
// directory with everything in it, by the host names its directories hold.
// Below the entry nothing goes through a DOS path: each directory is opened
// through its parent's descriptor without following links, so no depth,
// twin or odd name stops the work, and no path string grows with the tree.
// Each directory is listed once and judged as a search of it would meet its
// entries, so the steps come in the order of the walk that /R makes of a
// listed directory.
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/disk.h"
#include "platform/linux/host.h"
#include "platform/linux/hostlog.h"
#include "platform/linux/testing.h"

namespace dos {

namespace {

// One directory of the tree being deleted.
struct Level {
    std::unique_ptr<host::Fd> fd;  // 0 once given back to spare descriptors
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;  // its host name in the directory above
    std::string dos;   // its DOS path
    std::string host;  // its host path, printable
    std::string path;  // its host path as the kernel tells it, once its parent's is known
    host::Listing listing;
    size_t next = 0;     // the entry judged next
    int dots = 0;        // "." and ".." stepped over
    int relists = 0;     // times it was found not empty and listed again
    bool keeps = false;  // something in it stays
    int checks = 0;      // of its place, before a change through it
    int wd = -1;         // its watch, once it has one
    // Its path was found right with the watches of its way in place: it
    // stays right while they tell of no move.
    bool sure = false;
};

// A directory that others fill while it is deleted is listed again this
// many times before it stays.
const int RELISTS = 2;

struct Purge {
    host::Dir *top;  // the listed directory that holds the entry
    int preview;
    PurgeReport report;
    void *context;
    std::vector<Level> levels;
    bool stopped = false;
    // A directory of the entry's own tree moved, or an entry in it was
    // replaced, while the listed directory stands where it stood: what
    // is left of the entry stays, and the run goes on.
    bool abandoned = false;
    bool top_gone = false;  // the entry itself is gone
    // The entry as its search saw it: what a change by its name must find.
    bool known = false;
    dev_t dev = 0;
    ino_t ino = 0;
    // The listed directory's path as the drive's root and its key make it,
    // made at the first level: empty where the kernel does not tell.
    std::string top_path;
    bool top_path_made = false;
    // The watches (the kernel's word of moves) of the directories on the
    // way from below the drive's root to the levels that have one: they
    // serve until one of them moves or goes, or one cannot be set.
    enum { UNWATCHED, WATCHED, UNWATCHABLE } watch = UNWATCHED;
    std::vector<int> wds;      // every watch set
    std::vector<int> removed;  // of those, the directories this run removed
    ~Purge();

    void tell(int event, int isdir, const char *action, const std::string &path,
              const std::string &host)
    {
        // Whoever may rename within the entry's tree (its owner, where the
        // listed directory is sticky) can move or swap its parts: that is
        // no reason to stop the run, as long as the listed directory
        // itself is still reached from the root.
        if (event == PURGE_STOPPED && errno == ESTALE && host::dir_reached(top)) {
            event = PURGE_REFUSED;
            abandoned = true;
            errno = ESTALE;
        }
        Purged p = {event, isdir, action, path.c_str(), host.c_str()};
        if (event == PURGE_STOPPED)
            stopped = true;
        int saved = errno;
        report(context, &p);
        errno = saved;
    }
    // The host path of the listed directory, made once a line shows it.
    const host::Delivered *at = nullptr;
    std::string top_host;
    const std::string &top_dir()
    {
        if (top_host.empty()) {
            std::string dir = host::drive_at(at->drive).root;
            for (const std::string &h : *at->host)
                dir += "/" + h;
            top_host = host::printable(dir);
        }
        return top_host;
    }
    // The same for the entry name of level k (-1: of the listed directory):
    // its host path is made only for what shows it (a preview, a failure,
    // the host log).
    void tell_of(long k, int event, int isdir, const char *action, const std::string &path,
                 const std::string &name)
    {
        bool shown = event == PURGE_REFUSED || event == PURGE_STOPPED ||
                     (event == PURGE_DELETED && (preview || host::hostlog_wanted()));
        std::string host;
        if (shown)
            host = (k < 0 ? top_dir() : levels[(size_t)k].host) + "/" + host::printable(name);
        tell(event, isdir, action, path, host);
    }
};

bool same_id(const struct stat &st, dev_t dev, ino_t ino)
{
    return st.st_dev == dev && st.st_ino == ino;
}

// The descriptor of the directory that holds level k's entries' parent:
// the listed directory for level 0.
int parent_fd(Purge &p, size_t k)
{
    return k == 0 ? p.top->fd->fd : p.levels[k - 1].fd->fd;
}

const long PROC_MAGIC = 0x9fa0;  // the file system of /proc

// The kernel's table of this process's descriptors (/proc/self/fd), opened
// at the first deletion that asks for it and kept: -1 where there is none,
// -2 until opened (again, after a failure that may pass).
int fds = -2;
// One set of watches for the process: closing one costs the kernel a
// wait of a millisecond or so. -1 until made, -2 where there is none.
int watches = -1;

// A child of fork has a table of its own, and must not read the parent's
// news: both go, in the child only.
void forget_in_child()
{
    if (fds >= 0)
        ::close(fds);
    if (watches >= 0)
        ::close(watches);
    fds = -2;
    watches = -1;
}

bool lasting(int err)
{
    return err != EMFILE && err != ENFILE && err != ENOMEM && err != EINTR;
}

int proc_fds()
{
    if (fds == -2) {
        static bool registered = ::pthread_atfork(nullptr, nullptr, forget_in_child) == 0;
        (void)registered;
        fds = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct statfs fs;
        if (fds < 0) {
            fds = lasting(errno) ? -1 : -2;
            return -1;
        }
        if (::fstatfs(fds, &fs) != 0 || (long)fs.f_type != PROC_MAGIC) {
            ::close(fds);
            fds = -1;  // only the kernel's own table
        }
    }
    return fds;
}

// The path of the directory open as fd, as the kernel names it now: where
// it stands, whatever moved since. Empty where the kernel does not tell.
std::string path_of(int fd)
{
    char name[16], target[4096];
    std::snprintf(name, sizeof name, "%d", fd);
    ssize_t n = proc_fds() >= 0 ? ::readlinkat(fds, name, target, sizeof target) : -1;
    if (n <= 0 || (size_t)n >= sizeof target || target[0] != '/')
        return std::string();
    return std::string(target, (size_t)n);
}

std::string below(const std::string &dir, const std::string &name)
{
    if (dir.empty() || name.empty())
        return dir;
    return dir + (dir == "/" ? "" : "/") + name;
}

// A level's place is checked by its path this many times before the
// watches of its way may take over, and only where enough changes are
// still to come in it to pay for the watches it needs (a watch costs about
// what one path does; a check by the watches, a sixth of one).
const int WATCH_AFTER = 2;
// Watches one deletion sets at most: a tree deeper than that checks its
// deeper levels by their paths.
const size_t WATCHES_MAX = 256;
long watch_answers = 0;  // checks the watches answered

void watch_stop(Purge &p)
{
    p.watch = Purge::UNWATCHABLE;
    for (Level &l : p.levels)
        l.sure = false;
}

// Watches directory path (one under /proc/self/fd) for moves: its watch,
// or -1.
int watch_set(Purge &p, const char *path)
{
    int wd = ::inotify_add_watch(watches, path, IN_MOVE_SELF);
    if (wd >= 0 && std::find(p.wds.begin(), p.wds.end(), wd) == p.wds.end())
        p.wds.push_back(wd);
    return wd;
}

// The directories on level via's way, from the level up, that have no
// watch yet: the levels watched are always the first ones, and with none
// of them, the listed directory and those above it have none either.
size_t unwatched(const Purge &p, size_t via)
{
    size_t n = 0;
    while (n <= via && p.levels[via - n].wd < 0)
        n++;
    return n > via ? n + p.top->host.size() : n;
}

// Sets the watch of every directory on level via's way, from the level up
// to the one below the drive's root, that has none yet; true when each has
// one. Set before the level's path is checked, they tell of any move after
// it.
bool watch_way(Purge &p, size_t via, size_t missing)
{
    if (p.watch == Purge::UNWATCHABLE || proc_fds() < 0)
        return false;
    if (p.wds.size() + missing > WATCHES_MAX)
        return false;
    if (watches == -1) {
        watches = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watches < 0) {
            watches = lasting(errno) ? -2 : -1;
            watch_stop(p);
            return false;
        }
    }
    if (watches < 0) {
        watch_stop(p);
        return false;
    }
    if (p.watch == Purge::UNWATCHED) {
        // What the kernel told of earlier deletions' watches is old news.
        char old[4096];
        while (::read(watches, old, sizeof old) > 0) {
        }
        p.watch = Purge::WATCHED;
    }
    // Up from the level by "..": each step finds the directory above as it
    // stands at that moment, whatever gave its descriptor back.
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", p.levels[via].fd->fd);
    std::string at = self;
    for (size_t s = 0; s < missing; s++, at += "/..") {
        int wd = watch_set(p, at.c_str());
        if (wd < 0) {
            watch_stop(p);
            return false;
        }
        if (s <= via)
            p.levels[via - s].wd = wd;
    }
    return true;
}

// True when no directory with a watch moved or went since its watch was
// set: the kernel told of nothing but the end of the watches of
// directories this run removed, and of watches not this deletion's.
// Otherwise the watches serve no more.
bool watch_quiet(Purge &p)
{
    int saved = errno;
    alignas(struct inotify_event) char buf[4096];
    for (;;) {
        ssize_t n = ::read(watches, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            errno = saved;
            return true;
        }
        bool news = n <= 0;
        for (ssize_t at = 0; !news && at < n;) {
            const struct inotify_event *e = (const struct inotify_event *)(buf + at);
            at += (ssize_t)(sizeof *e + e->len);
            if (e->wd >= 0 && std::find(p.wds.begin(), p.wds.end(), e->wd) == p.wds.end())
                continue;
            auto mine = std::find(p.removed.begin(), p.removed.end(), e->wd);
            news = !(e->mask & IN_IGNORED) || mine == p.removed.end();
        }
        if (news) {
            watch_stop(p);
            errno = saved;
            return false;
        }
    }
}

Purge::~Purge()
{
    // The watches go with the deletion: those of the directories it
    // removed went with them.
    for (int wd : wds)
        if (std::find(removed.begin(), removed.end(), wd) == removed.end())
            ::inotify_rm_watch(watches, wd);
}

// Before a change in level k (-1: in the listed directory itself) through
// the descriptor of level via: the directory is still where the walk found
// it. Where the kernel names via's descriptor by the path that the drive's
// root, the listed directory's key and the levels' names make, it is
// there, and so is every directory on its way: one call. Otherwise, or for
// the listed directory's own descriptor, the listed directory is
// checked from the drive's root, each level below it by its "..", which
// must name the directory it was opened from; a level that gave its
// descriptor back is checked as the walk climbs back through it. A
// directory moved meanwhile stops the run; one removed has nothing left to
// delete (false, ENOENT). Once a level's path was found right with the
// watches of its way in place, their silence stands for the path: one
// call that finds nothing to read.
bool in_place(Purge &p, long k, long via)
{
    host::step_within_call();
    if (via >= 0) {
        Level &l = p.levels[(size_t)via];
        if (l.fd && !l.path.empty()) {
            if (l.sure && watch_quiet(p)) {
                watch_answers++;
                return true;
            }
            // A path the kernel cannot give is never found right.
            size_t missing = unwatched(p, (size_t)via);
            bool watched = ++l.checks > WATCH_AFTER && l.path.size() < PATH_MAX &&
                           l.listing.entries.size() - l.next >= 2 * missing + 2 &&
                           watch_way(p, (size_t)via, missing);
            if (path_of(l.fd->fd) == l.path) {
                l.sure = watched;
                return true;
            }
        }
    }
    if (!host::dir_reached(p.top))
        return false;
    for (long i = 0; i <= k; i++) {
        const Level &l = p.levels[(size_t)i];
        if (!l.fd)
            continue;
        dev_t dev = i == 0 ? p.top->fd->dev : p.levels[(size_t)i - 1].dev;
        ino_t ino = i == 0 ? p.top->fd->ino : p.levels[(size_t)i - 1].ino;
        struct stat up, self;
        if (::fstatat(l.fd->fd, "..", &up, AT_SYMLINK_NOFOLLOW) == 0 && same_id(up, dev, ino))
            continue;
        if (::fstat(l.fd->fd, &self) == 0 && self.st_nlink == 0) {
            errno = ENOENT;
            return false;
        }
        host::warn(
            l.dos +
            " has moved: its path from the drive's root no longer leads to it, so nothing in it is changed");
        errno = ESTALE;
        return false;
    }
    return true;
}

// The name in the directory open as at is no longer the entry seen there:
// another took its place since. Nothing is changed through that name, and
// the run stops, as it does where a directory moved.
bool replaced(int at, const std::string &name, dev_t dev, ino_t ino, const std::string &dos)
{
    struct stat st;
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || same_id(st, dev, ino))
        return false;  // gone (the change finds nothing), or still the same
    host::warn(
        dos +
        " was replaced by another entry while it was judged, so nothing is changed through its name");
    errno = ESTALE;
    return true;
}

// A failed change of an entry of level holder (-1: of the listed
// directory): the entry went by itself (nothing to tell: 0), or it was
// refused (it stays, and so does its directory) or the run stops: the
// event to tell.
int failure(Purge &p, long holder)
{
    host::fatal_if_own();
    if (errno == ENOENT)
        return 0;
    if (holder >= 0)
        p.levels[(size_t)holder].keeps = true;
    return dos::refused() ? PURGE_REFUSED : PURGE_STOPPED;
}

void failed(Purge &p, long holder, int isdir, const char *action, const std::string &dos,
            const std::string &host)
{
    if (int event = failure(p, holder))
        p.tell(event, isdir, action, dos, host);
}

// The same for the file name of level holder, whose host path is made only
// for the line.
void failed_of(Purge &p, long holder, const char *action, const std::string &dos,
               const std::string &name)
{
    if (int event = failure(p, holder))
        p.tell_of(holder, event, 0, action, dos, name);
}

// Gives back the oldest descriptors of the tree while the layer runs short;
// the deepest level and the one above it keep theirs.
void spare_descriptors(Purge &p)
{
    for (size_t i = 0; i + 2 < p.levels.size() && host::descriptors_full(); i++)
        p.levels[i].fd.reset();
}

// Opens level k's directory again from its child's "..", when it gave its
// descriptor back; it must be the directory it was.
bool reopen(Purge &p, size_t k)
{
    Level &l = p.levels[k];
    if (l.fd)
        return true;
    auto fd = std::unique_ptr<host::Fd>(new host::Fd(-1));
    fd->adopt(
        ::openat(p.levels[k + 1].fd->fd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd->fd < 0 || fd->dev != l.dev || fd->ino != l.ino) {
        host::fatal_if_own();
        host::warn(
            p.levels[k + 1].dos +
            " has moved: its path from the drive's root no longer leads to it, so nothing in it is changed");
        errno = ESTALE;
        return false;
    }
    l.fd = std::move(fd);
    return true;
}

// Opens the directory name of the directory open as at, as level k, listed.
// False when it stays (told) or was gone.
bool enter(Purge &p, const host::Fd &at, const std::string &name, const std::string &dos,
           const std::string &host)
{
    long holder = (long)p.levels.size() - 1;
    host::step_within_call();
    spare_descriptors(p);
    Level l;
    l.fd.reset(new host::Fd(-1));
    bool listed = host::open_listed(at, name, *l.fd, l.listing);
    if (l.fd->fd < 0 || (!listed && errno == host::E_MOUNTED)) {
        p.top_gone = p.top_gone || (l.fd->fd < 0 && holder < 0 && errno == ENOENT);
        failed(p, holder, 1, "enter", dos, host);
        return false;
    }
    if (holder < 0 && p.known && (l.fd->dev != p.dev || l.fd->ino != p.ino)) {
        host::warn(
            dos +
            " was replaced by another entry while it was judged, so nothing is changed through its name");
        errno = ESTALE;
        p.tell(PURGE_STOPPED, 1, "enter", dos, host);
        return false;
    }
    if (!listed) {
        failed(p, holder, 1, "enter", dos, host);
        return false;
    }
    if (holder < 0 && !p.top_path_made) {
        const host::Drive &d = host::drive_at(p.top->drive);
        p.top_path = below(path_of(d.root_fd->fd), p.top->key);
        p.top_path_made = true;
    }
    l.path = below(holder < 0 ? p.top_path : p.levels[(size_t)holder].path, name);
    l.dev = l.fd->dev;
    l.ino = l.fd->ino;
    l.name = name;
    l.dos = dos;
    l.host = host;
    p.levels.push_back(std::move(l));
    return true;
}

// Removes level k's directory from the one above; the end of its watch
// that follows is no news.
int remove_level(Purge &p, size_t k)
{
    const Level &l = p.levels[k];
    int rc = host::remove_in(parent_fd(p, k), l.name.c_str(), AT_REMOVEDIR);
    if (rc == 0 && l.wd >= 0)
        p.removed.push_back(l.wd);
    return rc;
}

enum Left { LEFT, AGAIN, STOP };

// The deepest level is done: removes its directory from the one above, or
// lists it again when others filled it meanwhile.
Left leave(Purge &p)
{
    size_t k = p.levels.size() - 1;
    Level &l = p.levels[k];
    long holder = (long)k - 1;
    if (k > 0 && !reopen(p, k - 1)) {
        p.tell(PURGE_STOPPED, 1, "remove", l.dos, l.host);
        return STOP;
    }
    bool kept = l.keeps;
    if (!kept && p.preview) {
        p.tell(PURGE_DELETED, 1, "remove", l.dos, l.host);
    } else if (!kept) {
        if (!in_place(p, (long)k, (long)k - 1)) {
            if (errno != ENOENT) {
                p.tell(PURGE_STOPPED, 1, "remove", l.dos, l.host);
                return STOP;
            }
            p.top_gone = p.top_gone || k == 0;
        } else if (replaced(parent_fd(p, k), l.name, l.dev, l.ino, l.dos)) {
            p.tell(PURGE_STOPPED, 1, "remove", l.dos, l.host);
            return STOP;
        } else if (remove_level(p, k) == 0) {
            p.top_gone = p.top_gone || k == 0;
            p.tell(PURGE_DELETED, 1, "remove", l.dos, l.host);
        } else if ((errno == ENOTEMPTY || errno == EEXIST) && l.relists < RELISTS &&
                   host::read_listing(l.fd->fd, l.listing)) {
            l.relists++;
            l.next = 0;
            return AGAIN;
        } else {
            std::string dos = l.dos, host = l.host;
            p.levels.pop_back();
            p.top_gone = p.top_gone || (k == 0 && errno == ENOENT);
            failed(p, holder, 1, "remove", dos, host);
            return p.stopped ? STOP : LEFT;
        }
    }
    p.levels.pop_back();
    if (kept && holder >= 0)
        p.levels[(size_t)holder].keeps = true;
    return LEFT;
}

// Deletes the file name of level k (-1: of the listed directory).
void delete_file(Purge &p, long k, const std::string &name, const std::string &dos)
{
    const host::Fd &dir = k >= 0 ? *p.levels[(size_t)k].fd : *p.top->fd;
    int at = dir.fd;
    // The file that this run's own output goes to is in use, and stays.
    if (host::outputs_to_files() && host::output_may_be(dir.dev, dir.ino, name)) {
        struct stat st;
        if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            host::output_of(st.st_dev, st.st_ino) != 0) {
            if (k >= 0)
                p.levels[(size_t)k].keeps = true;
            p.tell_of(k, PURGE_OWN, 0, "delete", dos, name);
            return;
        }
    }
    if (p.preview) {
        p.tell_of(k, PURGE_DELETED, 0, "delete", dos, name);
        return;
    }
    if (!in_place(p, k, k)) {
        if (errno != ENOENT)
            p.tell_of(k, PURGE_STOPPED, 0, "delete", dos, name);
        return;
    }
    // No other user can have put another file at a listed directory's
    // unlisted name since its search: /R maintains no directory where
    // another user may rename entries (or only their own, where sticky).
    if (host::remove_in(at, name.c_str(), 0) == 0) {
        p.top_gone = p.top_gone || k < 0;
        p.tell_of(k, PURGE_DELETED, 0, "delete", dos, name);
    } else {
        p.top_gone = p.top_gone || (k < 0 && errno == ENOENT);
        failed_of(p, k, "delete", dos, name);
    }
}

std::string child(const std::string &path, const std::string &name, char sep)
{
    return path.empty() || path.back() == sep ? path + name : path + sep + name;
}

// Everything in the directory just entered as level 0, then the directory.
void delete_tree(Purge &p)
{
    while (!p.levels.empty() && !p.stopped && !p.abandoned) {
        size_t k = p.levels.size() - 1;
        Level &l = p.levels[k];
        if (l.dots < 2) {
            l.dots++;
            p.tell(PURGE_STEP, 0, "", "", "");
            continue;
        }
        if (l.next == l.listing.entries.size()) {
            Left left = leave(p);
            if (left == STOP)
                return;
            // The directory left was an entry of the level above: its step.
            if (left == LEFT && !p.levels.empty())
                p.tell(PURGE_STEP, 0, "", "", "");
            continue;
        }
        const host::Entry &e = l.listing.entries[l.next++];
        std::string dos = child(l.dos, e.dos, '\\');
        if (e.type == host::ENTRY_DIR) {
            std::string host = child(l.host, host::printable(e.host), '/');
            std::string name = e.host;
            if (enter(p, *l.fd, name, dos, host))
                continue;  // its step comes once it is left
        } else {
            delete_file(p, (long)k, e.host, dos);
        }
        if (!p.stopped)
            p.tell(PURGE_STEP, 0, "", "", "");
    }
}

// The listing entry of d that stands for e of the search's own listing,
// which d may have read again since.
host::Entry *entry_in(host::Dir *d, const host::Delivered &at)
{
    const host::Entry &e = at.listing->entries[at.index];
    if (d->listing == at.listing)
        return &d->listing->entries[at.index];
    for (host::Entry &x : d->listing->entries)
        if (x.host == e.host && !x.gone)
            return &x;
    return nullptr;
}

}  // namespace

namespace host {

long watched_checks()
{
    return watch_answers;
}

}  // namespace host

int purge(const ffblk *blk, int preview, PurgeReport report, void *context)
{
    host::ensure();
    host::Delivered at;
    if (!host::search_delivered(blk, at)) {
        errno = ENOENT;
        return 0;
    }
    Purge p;
    p.at = &at;
    p.top = host::dir_cached(at.drive, *at.key);
    if (p.top == nullptr)
        p.top = host::dir_get(at.drive, *at.host, *at.dos);
    p.preview = preview;
    p.report = report;
    p.context = context;
    const host::Entry &e = at.listing->entries[at.index];
    std::string dos = child(*at.dos_path, e.dos, '\\');
    if (p.top == nullptr || p.top->fd->dev != at.dir->dev || p.top->fd->ino != at.dir->ino) {
        // The directory searched is no longer the one its path names.
        if (p.top != nullptr || errno != ENOENT) {
            if (p.top != nullptr)
                errno = ESTALE;
            p.tell_of(-1, PURGE_STOPPED, e.type == host::ENTRY_DIR, "delete", dos, e.host);
            return -1;
        }
        return 0;
    }
    // The entry's status, taken once now that it is judged: what a change by
    // its name must find, and whether it is a directory. The search took
    // none.
    struct stat st = {};
    bool isdir = e.type == host::ENTRY_DIR, known = false;
    if (host::entry_stat(*p.top->fd, e.host.c_str(), st) == 0)
        isdir = S_ISDIR(st.st_mode), known = true;
    else if (errno == ENOENT || errno == EXDEV)
        return 0;  // gone since, or not part of the drive
    p.known = known;
    p.dev = st.st_dev;
    p.ino = st.st_ino;
    if (isdir) {
        if (enter(p, *p.top->fd, e.host, dos, p.top_dir() + "/" + host::printable(e.host)))
            delete_tree(p);
        host::dir_forget(at.drive, host::dir_child_key(p.top->key, e.host));
    } else {
        delete_file(p, -1, e.host, dos);
    }
    if (!preview) {
        // Whatever went, the directory changed: its listing's gone marks and
        // the statuses taken before no longer hold.
        host::Entry *mine = entry_in(p.top, at);
        if (mine != nullptr && p.top_gone) {
            at.listing->entries[at.index].gone = true;
            if (!isdir && known)
                host::mode_forget(st);
            host::dir_deleted(mine);
        } else {
            host::dir_changed();
        }
    }
    return p.stopped ? -1 : 0;
}

}  // namespace dos
