// The raw seam of the streams on a mapped drive: a file is opened by its
// DOS name in a directory that the drive layer resolved, never through a
// link, and only as a regular file; the handle is the file's descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>

#include "platform/linux/host.h"
#include "platform/raw.h"

namespace dos {

namespace {

// Test hooks: which reads from the host fail, and which commits, counted
// from each hook's setting; empty: none.
// (Never destroyed: host.h.)
std::function<bool(long)> &read_fault = *new std::function<bool(long)>;
long reads_made = 0;
std::function<bool(long)> &commit_fault = *new std::function<bool(long)>;
long commits_made = 0;

// Takes the name of r's entry, seen as st, off its directory, without
// following it: what a link points to, and the file that another hard
// link keeps, stay as they are.
bool take_name(host::Resolved &r, const struct stat &st)
{
    if (!host::dir_reached(r.parent))
        return false;
    if (::unlinkat(r.parent->fd->fd, r.entry->host.c_str(), 0) != 0 && errno != ENOENT)
        return false;
    host::mode_forget(st);
    host::dir_deleted(r.entry);
    return true;
}

// emptying: a file opened for writing is created when missing and emptied;
// otherwise it must exist and keeps its bytes.
int open_on_drive(const char *path, bool writing, bool emptying)
{
    host::Resolved r;
    if (!host::resolve(path, r) || r.parent == nullptr)
        return -1;
    int dirfd = r.parent->fd->fd;
    const bool renewing = writing && emptying;
    std::string name;
    bool created = false;
    if (r.entry != nullptr) {
        struct stat st;
        if (host::entry_stat(*r.parent->fd, r.entry->host.c_str(), st) != 0)
            return -1;
        name = r.entry->host;
        // A file to be written anew is never written through another
        // user's file, nor through a link, a FIFO or a device: the name is
        // the run's own, and a new file takes it.
        if (renewing && !S_ISDIR(st.st_mode) &&
            (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) {
            if (!take_name(r, st))
                return -1;
            created = true;
        } else if (!S_ISREG(st.st_mode) || (writing && !(st.st_mode & S_IWUSR))) {
            // DOS opens files only; and a read-only file is not written.
            errno = !S_ISREG(st.st_mode) ? host::E_NOT_FILE : EACCES;
            return -1;
        }
    } else {
        if (!renewing || !host::dos_clean(r.name)) {
            errno = ENOENT;
            return -1;
        }
        name = r.name;
        created = true;
    }
    // Truncated only once it is known to be this drive's own file: a file
    // with a second hard link may stand outside the drive as well. Nor is
    // the file that this run's own output goes to read or written: the
    // console's texts would mix with the archive's or the log's lines. A
    // name taken for a new file is taken for good: whatever another
    // process put there since is not written.
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (writing ? O_WRONLY : O_RDONLY);
    if (created)
        flags |= O_CREAT | O_EXCL;
    else if (renewing)
        flags |= O_CREAT;
    int fd = ::openat(dirfd, name.c_str(), flags, 0644);
    if (fd < 0)
        return -1;
    struct stat st;
    int refused;
    if (::fstat(fd, &st) != 0)
        refused = errno;
    else if (!S_ISREG(st.st_mode))
        refused = host::E_NOT_FILE;
    else if (!host::same_mount(*r.parent->fd, fd))
        refused = EXDEV;
    else
        refused = host::output_of(st.st_dev, st.st_ino);
    if (refused == 0 && writing && st.st_nlink > 1)
        refused = host::E_LINKED;
    if (refused == 0 && renewing && st.st_uid != ::geteuid())
        refused = EACCES;  // another user's file took the name after the look at it
    if (refused == 0 && renewing && ::ftruncate(fd, 0) != 0)
        refused = errno;
    if (refused != 0) {
        ::close(fd);
        errno = refused;
        return -1;
    }
    // Whatever the user's file mask: no other user may change what the run
    // writes. A file system without modes keeps its own.
    if (renewing)
        ::fchmod(fd, 0644);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (created) {
        // Closed should the listing's memory run out.
        std::unique_ptr<int, void (*)(int *)> open_until_added(&fd, [](int *f) { ::close(*f); });
        host::dir_added(r.parent, name);
        open_until_added.release();
    }
    return fd;
}

}  // namespace

namespace host {

void set_read_fault(std::function<bool(long index)> fails)
{
    read_fault = std::move(fails);
    reads_made = 0;
}

void set_commit_fault(std::function<bool(long index)> fails)
{
    commit_fault = std::move(fails);
    commits_made = 0;
}

}  // namespace host

namespace raw {

const int WRONG_WAY = EBADF;
const int TOO_MANY = EMFILE;

int open(const char *path, Access access)
{
    return open_on_drive(path, access != READ, access == WRITE_NEW);
}

int read(int handle, void *buffer, unsigned size)
{
    if (read_fault && read_fault(reads_made++)) {
        errno = EIO;
        return -1;
    }
    for (;;) {
        ssize_t n = ::read(handle, buffer, size);
        if (n >= 0 || errno != EINTR)
            return (int)n;
    }
}

bool write(int handle, const void *data, unsigned size)
{
    return host::write_all(handle, data, size, host::TO_THE_END);
}

bool seek(int handle, long offset)
{
    return ::lseek(handle, offset, SEEK_SET) >= 0;
}

// A file system that cannot sync a file (EINVAL) keeps it as well as it
// can; nothing more is to be had from it.
bool commit(int handle)
{
    if (commit_fault && commit_fault(commits_made++)) {
        errno = EIO;
        return false;
    }
    int rc;
    do
        rc = ::fsync(handle);
    while (rc != 0 && errno == EINTR);
    return rc == 0 || errno == EINVAL;
}

bool close(int handle)
{
    return ::close(handle) == 0;
}

int trusted(int handle)
{
    struct stat st;
    if (::fstat(handle, &st) != 0)
        return -1;
    // The path the file has now, for the text that tells how to fix it.
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", handle);
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    int refused = host::trust_of(st, n > 0 ? std::string(target, (size_t)n) : std::string());
    if (refused != 0) {
        errno = refused;
        return -1;
    }
    return 0;
}

int error()
{
    return errno;
}

void set_error(int reason)
{
    errno = reason;
}

bool no_room(int reason)
{
    return reason == ENOSPC || reason == EDQUOT;
}

// The stretches that signals wait for are those of host::Critical.
void hold()
{
    host::critical_enter();
}

void release()
{
    host::critical_leave();
}

}  // namespace raw
}  // namespace dos
