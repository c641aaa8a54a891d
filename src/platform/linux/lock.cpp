// One job at a time per drive: a run holds an exclusive lock for its drive's
// root until the process ends, so that no second run reads an archive that
// the first is writing, or empties a log under it. The lock goes with the
// process, so a killed run never leaves a drive locked.
//
// The lock is on a file that only this user can open, in a folder of this
// user's alone: any user who may read the root could hold a lock on the
// root itself and keep every job off the drive, and one who may write in
// the lock's folder could swap or hold the file there.
//
// Before it locks a drive, the layer checks it against the other letters:
// two letters for one folder, or for folders one inside the other, are two
// drives that share entries under two locks, and a job on one of them
// deletes the other's archive and log.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>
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
    int fd;  // the lock file, open for this lock alone
};

std::vector<Held> &held = *new std::vector<Held>;  // never destroyed: host.h

std::string letter(int n)
{
    return std::string(1, (char)('A' + n)) + ":";
}

// ---- letters that share a folder ----------------------------------------------

typedef std::pair<dev_t, ino_t> Identity;

// The directories above the root open as root that a drive there could be
// entered from: its ".." chain up to the top of the file system tree, as
// long as it stays on the root's mount (no drive enters another mount).
std::vector<Identity> ancestors(const host::Fd &root)
{
    std::vector<Identity> out;
    std::unique_ptr<host::Fd> up;
    const host::Fd *at = &root;
    for (;;) {
        auto parent = std::make_unique<host::Fd>(-1);
        parent->adopt(::openat(at->fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (parent->fd < 0) {
            host::fatal_if_own();
            break;  // what lies above cannot be told: nothing more to compare
        }
        if ((parent->dev == at->dev && parent->ino == at->ino) || !host::same_mount(*parent, *at))
            break;
        out.push_back({parent->dev, parent->ino});
        up = std::move(parent);
        at = up.get();
    }
    return out;
}

bool among(const std::vector<Identity> &list, const host::Fd &dir)
{
    for (const Identity &i : list)
        if (i.first == dir.dev && i.second == dir.ino)
            return true;
    return false;
}

// 0 when no other letter with a directory behind it maps drive n's folder,
// one inside it or one around it; else -1 after a line that names both.
// C: as the working directory, which no variable named, counts only as the
// job's own drive: a job on another letter does not ask where it started.
int letters_apart(int n)
{
    const host::Fd &root = *host::drive_at(n).root_fd;
    const std::vector<Identity> above = ancestors(root);
    for (int m = 0; m < 26; m++) {
        const host::Drive &other = host::drive_at(m);
        if (m == n || !other.medium || other.from_cwd)
            continue;
        const host::Fd &theirs = *other.root_fd;
        if (theirs.dev == root.dev && theirs.ino == root.ino) {
            host::warn("drives " + letter(m < n ? m : n) + " and " + letter(m < n ? n : m) +
                       " map the same folder; map each folder to one letter only");
            return -1;
        }
        int inner = among(above, theirs) ? n : among(ancestors(theirs), root) ? m : -1;
        if (inner >= 0) {
            host::warn("drive " + letter(inner) + " lies inside drive " +
                       letter(inner == n ? m : n) + "; map no drive inside another");
            return -1;
        }
    }
    return 0;
}

// ---- the lock files -------------------------------------------------------------

// A folder for this user's lock files, and what to do when it fails.
struct Place {
    std::string folder;
    std::string otherwise;  // added to the line when someone else has the folder
};

std::string temp_folder()
{
    const char *t = std::getenv("TMPDIR");
    return std::string(t != nullptr && t[0] == '/' ? t : "/tmp") + "/zornik-" +
           std::to_string(::geteuid());
}

// Where this user's lock files go. Root's go in /run/zornik, where only
// root may make a folder: in /run/lock, open to all, any user could take
// the name first and stop every job of root's. On a system whose /run is
// not root's alone they go in the temp folder. Another user's go in a
// folder of its own in the temp folder and, when XDG_RUNTIME_DIR names
// this user's private runtime folder, in one there too: a job started with
// that variable and one started without it (a shell and a crontab) still
// meet, and an attacker who took the name in the temp folder first keeps
// no job with a runtime folder off its drive.
std::vector<Place> places()
{
    const std::string temp_otherwise = ", or set TMPDIR to a folder of your own";
    struct stat st;
    if (::geteuid() == 0) {
        if (::lstat("/run", &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
            (st.st_mode & 022) == 0)
            return {{"/run/zornik", ""}};
        return {{temp_folder(), temp_otherwise}};
    }
    std::vector<Place> out;
    const char *x = std::getenv("XDG_RUNTIME_DIR");
    if (x != nullptr && x[0] == '/' && ::lstat(x, &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::geteuid() && (st.st_mode & 077) == 0)
        out.push_back({std::string(x) + "/zornik", ""});
    out.push_back({temp_folder(), temp_otherwise});
    return out;
}

const int IN_USE = -2;

// Takes the lock of the root at dev and ino in place p: the open lock file,
// IN_USE when another run holds it, or -1 with why set when the place
// cannot be used. The folder is made when missing and must be a directory
// of this user's with no permissions for anyone else; the file is made
// 0600, never through a link, and must be a regular file of this user's
// with no other name.
int lock_in(const Place &p, dev_t dev, ino_t ino, std::string &why)
{
    if (::mkdir(p.folder.c_str(), 0700) != 0 && errno != EEXIST) {
        host::fatal_if_own();
        why = "cannot make lock folder " + p.folder + ": " + host::reason(errno);
        return -1;
    }
    host::Fd dir(-1);
    int opened = ::open(p.folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int e = errno;
    dir.adopt(opened);
    struct stat st;
    if (dir.fd < 0 && e != ENOTDIR && e != ELOOP) {
        errno = e;
        host::fatal_if_own();
        why = "cannot open lock folder " + p.folder + ": " + host::reason(e);
        return -1;
    }
    if (dir.fd < 0 || ::fstat(dir.fd, &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid()) {
        why = "lock folder " + p.folder + " is not a directory of this user's own; remove it" +
              p.otherwise;
        return -1;
    }
    if ((st.st_mode & 077) != 0) {
        why = "lock folder " + p.folder + " is open to other users; run chmod 700 " + p.folder;
        return -1;
    }
    const std::string name = "drive-" + std::to_string(dev) + "-" + std::to_string(ino) + ".lock";
    const std::string path = p.folder + "/" + name;
    // Not blocking: a FIFO put there would hold the open forever.
    int fd = ::openat(dir.fd, name.c_str(),
                      O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0 && errno != ELOOP && errno != EISDIR && errno != ENXIO && errno != EACCES) {
        host::fatal_if_own();
        why = "cannot open lock file " + path + ": " + host::reason(errno);
        return -1;
    }
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_nlink != 1) {
        if (fd >= 0)
            ::close(fd);
        why = "lock file " + path + " is not a file of this user's own; remove it";
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK)
            return IN_USE;
        why = "cannot lock " + path + ": " + host::reason(e);
        return -1;
    }
    return fd;
}

}  // namespace

namespace host {

void locks_release_all()
{
    for (const Held &h : held)
        ::close(h.fd);
    held.clear();
}

}  // namespace host

// Whether the last lockdisk that failed met another run's lock.
static bool busy = false;

int lockbusy()
{
    return busy;
}

int lockdisk(int n)
{
    host::ensure();
    busy = false;
    if (n < 0 || n >= 26 || !host::drive_at(n).medium)
        return 0;  // no directory behind it: nothing to share
    if (letters_apart(n) != 0)
        return -1;
    const host::Fd &root = *host::drive_at(n).root_fd;
    for (const Held &h : held)
        if (h.dev == root.dev && h.ino == root.ino)
            return 0;
    const size_t before = held.size();
    std::vector<std::string> failures;
    for (const Place &p : places()) {
        std::string why;
        int fd = lock_in(p, root.dev, root.ino, why);
        if (fd == IN_USE) {
            while (held.size() > before) {
                ::close(held.back().fd);
                held.pop_back();
            }
            host::warn("drive " + letter(n) + " is in use by another run; try again later");
            busy = true;
            return -1;
        }
        if (fd < 0)
            failures.push_back(why);
        else
            held.push_back({root.dev, root.ino, fd});
    }
    if (held.size() > before)
        return 0;
    // No place to lock in: the job must not run unlocked.
    for (const std::string &why : failures)
        host::warn(why);
    return -1;
}

}  // namespace dos
