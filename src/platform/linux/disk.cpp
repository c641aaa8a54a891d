// Directory and file services on a mapped drive: current directory,
// existence, attributes and deletion. They act on the entry itself, never
// through a link, and only inside the drive's root.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/disk.h"
#include "platform/linux/host.h"

namespace dos {

namespace {

// As on DOS: the current directory's path, "C:\" included.
const size_t CWD_MAX = 66;

// Kept by chdir: /R asks for it at every entry.
const std::string &cwd_text(int drive)
{
    host::Drive &d = host::drive_at(drive);
    if (d.cwd_text.empty())
        d.cwd_text = host::dir_dos_path(drive, d.cwd_dos);
    return d.cwd_text;
}

// The entry r names went by itself (another process deleted it, or its
// directory): lookups no longer find it.
void vanished(host::Resolved &r)
{
    host::dir_vanished(r.parent, r.entry);
}

// The existing entry that path names, with its status; false for the root,
// a missing entry, or a path that cannot be resolved.
bool existing(const char *path, host::Resolved &r, struct stat &st)
{
    bool resolved = host::resolve(path, r);
    if (!resolved || r.entry == nullptr) {
        if (resolved || errno == 0)
            errno = ENOENT;
        return false;
    }
    // A name that two entries answer to says not which of them to change.
    if (host::dir_has_twin(r.parent, r.entry)) {
        host::twins_named.clear();
        errno = host::E_TWINS;
        return false;
    }
    if (host::entry_stat(*r.parent->fd, r.entry->host.c_str(), st) != 0) {
        if (errno == ENOENT)
            vanished(r);
        return false;
    }
    return true;
}

// Before r's entry is changed: true when its directory is still reached
// from the drive's root.
bool reached(host::Resolved &r)
{
    if (host::dir_reached(r.parent))
        return true;
    if (errno == ENOENT)
        vanished(r);
    return false;
}

// A deletion that failed because the entry was gone already.
int failed(host::Resolved &r)
{
    host::fatal_if_own();
    if (errno == ENOENT)
        vanished(r);
    return -1;
}

// True when the directory at host components is the current directory of
// its drive or holds it.
bool holds_a_cwd(int drive, const std::vector<std::string> &dos)
{
    const std::vector<std::string> &cwd = host::drive_at(drive).cwd_dos;
    return cwd.size() >= dos.size() && std::equal(dos.begin(), dos.end(), cwd.begin());
}

}  // namespace

// Refusals that concern the one entry: the run can go on without it. So
// do an entry that others keep filling (ENOTEMPTY, EEXIST) and one that
// another kind of entry took the place of (ENOTDIR, EISDIR, ELOOP): the
// next run takes it as it is then. A failure of the disk (EIO, EROFS), of
// the run's own means (descriptors, memory) or a directory that moved
// (ESTALE) is never one.
int refused()
{
    switch (errno) {
    case EACCES:
    case EPERM:
    case EBUSY:
    case ETXTBSY:
    case ENAMETOOLONG:
    case ENOTEMPTY:
    case EEXIST:
    case ENOTDIR:
    case EISDIR:
    case ELOOP:
    case host::E_TWINS:
    case host::E_MOUNTED:
        return 1;
    default:
        return 0;
    }
}

int chdir(const char *path)
{
    host::Resolved r;
    if (!host::resolve_dir(path, r))
        return -1;
    host::Dir *d = r.parent;
    if (r.clamped) {
        errno = ENOENT;
        return -1;
    }
    std::string text = host::dir_dos_path(r.drive, r.dos);
    if (text.size() > CWD_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // The walks' way back (".."), to a directory whose search is under
    // way, takes the directory as it was entered, listing and all.
    bool back = std::strcmp(path, "..") == 0;
    // A directory that can be listed but not entered would hide its
    // entries' attributes from a search. Its owner's access is its mode's
    // owner bits alone (an ACL's entries and mask do not apply to the
    // owner): where the status taken with its opening in this very call
    // shows this user as the owner with r and x, the answer is known.
    const mode_t rx = S_IRUSR | S_IXUSR;
    bool granted = d->opened_in == host::call_number() && d->opened_in != 0 &&
                   d->fd->uid == host::own_uid() && (d->fd->mode & rx) == rx;
    if (!back && !granted && ::faccessat(d->fd->fd, ".", R_OK | X_OK, AT_EACCESS) != 0) {
        if (errno == ENOENT)
            host::dir_removed(d);  // since it was opened
        return -1;
    }
    // The directory entered is as its listing says, twins included: one
    // status tells whether it changed since, and then it is listed anew;
    // one that went meanwhile is not entered.
    if (!back && !host::dir_enter(d))
        return -1;
    host::Drive &dv = host::drive_at(r.drive);
    dv.cwd_dos = r.dos;
    dv.cwd_host = r.host;
    dv.cwd_text = text;
    return 0;
}

// Leaves errno as it was when it succeeds: a failure line asks for the
// current directory after the call that failed.
char *getcwd(char *buf, int len)
{
    int saved = errno;
    host::ensure();
    const std::string &text = cwd_text(host::current_drive());
    if (buf == nullptr || len <= 0 || text.size() + 1 > (size_t)len) {
        errno = ERANGE;
        return nullptr;
    }
    std::memcpy(buf, text.c_str(), text.size() + 1);
    errno = saved;
    return buf;
}

int access(const char *path, int mode)
{
    (void)mode;  // existence is all the system asks
    // /M asks of every file: a record kept from call to call takes the
    // paths of the next without allocating.
    static host::Resolved &r = *new host::Resolved;  // never destroyed: host.h
    bool resolved = host::resolve(path, r);
    if (resolved && r.parent == nullptr)
        return 0;  // the root
    if (!resolved || r.entry == nullptr) {
        // Of directories that share a DOS name, the one a path takes may
        // not be the one that holds the entry: either counts.
        int err = resolved ? ENOENT : errno;
        if ((err == ENOENT || err == ENOTDIR) && host::exists_through_twins(path))
            return 0;
        errno = err;
        return -1;
    }
    // A mount point is not part of the drive. Directories are few beside
    // files: each costs a status here; a file only where the drive's mount
    // points put one, as a bind mount over a file does.
    struct stat st;
    if ((r.entry->type == host::ENTRY_DIR ||
         host::mount_point_may_be(r.drive, r.parent->key, r.entry->host)) &&
        host::entry_stat(*r.parent->fd, r.entry->host.c_str(), st) != 0 && errno == EXDEV)
        return -1;
    return 0;
}

int chmod(const char *path, int amode)
{
    host::Resolved r;
    struct stat st;
    if (!existing(path, r, st))
        return -1;
    bool writable = (amode & WRITE_PERMISSION) != 0;
    if (S_ISLNK(st.st_mode))
        return writable ? 0 : -1;  // a link is always writable, and stays so
    if (!reached(r))
        return -1;
    if (host::mode_set(*r.parent->fd, r.entry->host.c_str(), st, writable) != 0)
        return failed(r);
    host::dir_changed();
    return 0;
}

namespace {

// Deletes the entry that path names: a file, or with directory an empty
// directory, never the current one of its drive nor one that holds it.
int remove_entry(const char *path, bool directory)
{
    host::Resolved r;
    struct stat st;
    if (!existing(path, r, st))
        return -1;
    bool refused = S_ISDIR(st.st_mode) != directory || host::mode_read_only(st);
    if (!refused && directory) {
        std::vector<std::string> dos = r.dos;
        dos.push_back(r.entry->dos);
        refused = holds_a_cwd(r.drive, dos);
    }
    if (refused) {
        errno = EACCES;
        return -1;
    }
    if (!reached(r))
        return -1;
    if (host::remove_in(r.parent->fd->fd, r.entry->host.c_str(), directory ? AT_REMOVEDIR : 0) != 0)
        return failed(r);
    if (!directory)
        host::mode_forget(st);
    host::dir_deleted(r.entry);
    if (directory)
        host::dir_forget(r.drive, host::dir_child_key(r.parent->key, r.entry->host));
    return 0;
}

}  // namespace

int unlink(const char *path)
{
    return remove_entry(path, false);
}

int rmdir(const char *path)
{
    return remove_entry(path, true);
}

}  // namespace dos
