// The run's own files in a drive's root, beside what the streams do with
// them: whether a file may be taken for the owner's archive, and taking an
// earlier archive's name away where it cannot be written over. The drive's
// root may be a folder that other users write; what they put there must
// never decide what is deleted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/disk.h"
#include "platform/linux/host.h"

namespace dos {

namespace {

// The host path of the entry r names, for the texts that tell how to fix it.
std::string host_path(const host::Resolved &r)
{
    std::string path = host::drive_at(r.drive).root;
    for (const std::string &part : r.host)
        path += (path.empty() || path.back() != '/' ? "/" : "") + part;
    if (r.entry != nullptr)
        path += (path.empty() || path.back() != '/' ? "/" : "") + r.entry->host;
    return path;
}

}  // namespace

namespace host {

Refusal &refusal()
{
    static Refusal &last = *new Refusal;  // never destroyed: host.h
    return last;
}

int trust_of(const struct stat &st, const std::string &path)
{
    Refusal &r = refusal();
    r.path = path;
    r.owner = st.st_uid;
    r.cause = 0;
    if (!S_ISREG(st.st_mode))
        return E_UNTRUSTED_TYPE;
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return E_UNTRUSTED_OWNER;
    if (st.st_mode & S_IWOTH)
        return E_OTHERS_WRITABLE;
    if (st.st_mode & S_IWGRP)
        return E_GROUP_WRITABLE;
    return 0;
}

}  // namespace host

int trusted(const char *path)
{
    host::Resolved r;
    if (!host::resolve(path, r))
        return -1;
    struct stat st;
    if (r.parent == nullptr) {
        // The root itself: a directory, never a file to trust.
        st = {};
        st.st_mode = S_IFDIR;
    } else if (r.entry == nullptr) {
        errno = ENOENT;
        return -1;
    } else if (host::entry_stat(*r.parent->fd, r.entry->host.c_str(), st) != 0) {
        host::fatal_if_own();
        return -1;
    }
    int refused = host::trust_of(st, host_path(r));
    if (refused != 0) {
        errno = refused;
        return -1;
    }
    return 0;
}

// Only the name goes: unlinkat never follows a link, and another hard link
// keeps the file. The directory is put on the disk as well: a name that a
// power cut brings back would bring the earlier archive back into force.
int unlinkforce(const char *path)
{
    host::Resolved r;
    bool resolved = host::resolve(path, r);
    if (resolved && r.parent != nullptr && r.entry == nullptr)
        return 0;  // none: nothing to take out of force
    struct stat st;
    int cause;
    if (!resolved) {
        cause = errno;
    } else if (r.parent == nullptr) {
        errno = EISDIR;
        return -1;
    } else if (host::entry_stat(*r.parent->fd, r.entry->host.c_str(), st) != 0) {
        if (errno == ENOENT) {
            host::dir_vanished(r.parent, r.entry);
            return 0;
        }
        cause = errno;
    } else if (S_ISDIR(st.st_mode)) {
        // No job reads a directory for an archive: it is in force for none.
        errno = EISDIR;
        return -1;
    } else if (!host::dir_reached(r.parent)) {
        cause = errno;
    } else if (::unlinkat(r.parent->fd->fd, r.entry->host.c_str(), 0) != 0) {
        cause = errno;
        if (cause == ENOENT) {
            host::dir_vanished(r.parent, r.entry);
            return 0;
        }
    } else {
        host::mode_forget(st);
        host::dir_deleted(r.entry);
        int rc;
        do
            rc = ::fsync(r.parent->fd->fd);
        while (rc != 0 && errno == EINTR);
        if (rc == 0 || errno == EINVAL)
            return 0;
        cause = errno;
    }
    host::fatal_if_own();
    host::refusal().cause = cause;
    errno = host::E_IN_FORCE;
    return -1;
}

}  // namespace dos
