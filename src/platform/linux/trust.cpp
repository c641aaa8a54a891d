// Whether a directory is its owner's alone: a user who may rename what it
// holds can give the owner's entries names that an archive does not list,
// and put entries of their own under the names it does. Such a directory
// is safe only when its sticky bit lets each user rename nothing but their
// own entries, as in /tmp. Group write counts only where the group holds
// another user than the directory's owner; a user private group does not.
// Under an access ACL the group bits are the ACL's mask, which the users
// and groups it names share: group write there is theirs too.
#include <grp.h>
#include <pwd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/disk.h"
#include "platform/linux/host.h"

namespace dos {
namespace host {

namespace {

Untrusted &last = *new Untrusted;  // never destroyed: host.h

// The users that hold a group: its listed members and the users whose
// primary group it is. unknown: the group has no entry, or lists a member
// that no user answers to; either may stand for anyone.
struct Holders {
    std::string name;  // "staff (50)", or the number alone
    std::vector<uid_t> users;
    bool unknown = false;
};

// By gid, each looked up once: a drive's directories share a few groups,
// and a lookup may ask a directory service.
std::unordered_map<gid_t, Holders> &groups =
    *new std::unordered_map<gid_t, Holders>;  // never destroyed: host.h

std::string named(const char *name, unsigned long id)
{
    return name != nullptr ? std::string(name) + " (" + std::to_string(id) + ")"
                           : std::to_string(id);
}

// The user's entry by name or by uid (name 0) into pw, with buf holding its
// strings; false when there is none.
bool user_entry(const char *name, uid_t uid, struct passwd &pw, std::vector<char> &buf)
{
    struct passwd *found = nullptr;
    int rc;
    buf.resize(4096);
    while ((rc = name != nullptr
                     ? ::getpwnam_r(name, &pw, buf.data(), buf.size(), &found)
                     : ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found)) == ERANGE)
        buf.resize(buf.size() * 2);
    return rc == 0 && found != nullptr;
}

const Holders &holders(gid_t gid)
{
    auto hit = groups.find(gid);
    if (hit != groups.end())
        return hit->second;
    Holders h;
    std::vector<char> buf(4096);
    struct group gr;
    struct group *found = nullptr;
    int rc;
    while ((rc = ::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found)) == ERANGE)
        buf.resize(buf.size() * 2);
    if (rc != 0 || found == nullptr) {
        h.unknown = true;
        h.name = named(nullptr, gid);
    } else {
        h.name = named(gr.gr_name, gid);
        std::vector<char> user_buf;
        for (char **member = gr.gr_mem; *member != nullptr; member++) {
            struct passwd pw;
            if (user_entry(*member, 0, pw, user_buf))
                h.users.push_back(pw.pw_uid);
            else
                h.unknown = true;
        }
    }
    ::setpwent();
    while (struct passwd *pw = ::getpwent())
        if (pw->pw_gid == gid)
            h.users.push_back(pw->pw_uid);
    ::endpwent();
    return groups.emplace(gid, std::move(h)).first->second;
}

std::string user_name(uid_t uid)
{
    struct passwd pw;
    std::vector<char> buf;
    return named(user_entry(nullptr, uid, pw, buf) ? pw.pw_name : nullptr, uid);
}

// Host names may hold any byte; the line shows the unprintable ones as \xHH.
std::string printable(const std::string &s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += (char)c;
        } else {
            static const char hex[] = "0123456789ABCDEF";
            out += std::string("\\x") + hex[c >> 4] + hex[c & 15];
        }
    }
    return out;
}

// Whether the directory name of the directory open as at (name "": at
// itself) has an access ACL: 1, 0, or -1 with errno when that cannot be
// told.
int has_acl(int at, const char *name)
{
    int fd = *name == 0 ? at : ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t size = ::fgetxattr(fd, "system.posix_acl_access", nullptr, 0);
    int saved = errno;
    if (fd != at)
        ::close(fd);
    if (size > 0)
        return 1;
    if (size == 0 || saved == ENODATA || saved == ENOTSUP)
        return 0;
    errno = saved;
    return -1;
}

// 0 when the directory of status st, name of the directory open as at,
// leaves its entries to its owner, who is this process's user or root;
// else the reason, noted with where, or -1 with errno when its ACL could
// not be read.
int judge(const struct stat &st, int at, const char *name, const std::string &where)
{
    int why = 0;
    std::string who;
    if (st.st_uid != own_uid() && st.st_uid != 0) {
        why = E_OWNER;  // the owner may rename anything in it, sticky or not
        who = user_name(st.st_uid);
    } else if (st.st_mode & S_ISVTX) {
        return 0;
    } else if (st.st_mode & S_IWOTH) {
        why = E_OTHERS_WRITE;
    } else if (st.st_mode & S_IWGRP) {
        int acl = has_acl(at, name);
        if (acl < 0)
            return -1;
        if (acl > 0) {
            last.host = printable(where);
            last.who.clear();
            return E_ACL_WRITE;
        }
        const Holders &h = holders(st.st_gid);
        bool others = h.unknown;
        for (uid_t u : h.users)
            others = others || u != st.st_uid;
        if (!others)
            return 0;
        why = E_GROUP_WRITE;
        who = h.name;
    } else {
        return 0;
    }
    last.host = printable(where);
    last.who = who;
    return why;
}

}  // namespace

const Untrusted &untrusted()
{
    return last;
}

}  // namespace host

int trusteddir(const char *path)
{
    host::Resolved r;
    // A path that leads nowhere names no directory that a walk could enter
    // by it: missing, not a directory, on another mount, or behind a
    // directory that cannot be listed; nor does one through twins, which
    // /R keeps whole and never enters.
    if (!host::resolve(path, r) || (r.parent != nullptr && host::reached_through_twins(r)))
        return 0;
    const host::Drive &d = host::drive_at(r.drive);
    std::string where = d.root;
    struct stat st;
    if (r.parent == nullptr) {
        if (::fstat(d.root_fd->fd, &st) != 0)
            return -1;
    } else {
        if (r.entry == nullptr || r.entry->type != host::ENTRY_DIR)
            return 0;
        if (host::entry_stat(*r.parent->fd, r.entry->host.c_str(), st) != 0) {
            host::fatal_if_own();
            return errno == ENOENT || errno == EXDEV ? 0 : -1;
        }
        if (!S_ISDIR(st.st_mode))
            return 0;
        r.host.push_back(r.entry->host);
        for (const std::string &part : r.host)
            where += (where.back() == '/' ? "" : "/") + part;
    }
    int why = r.parent == nullptr ? host::judge(st, d.root_fd->fd, "", where)
                                  : host::judge(st, r.parent->fd->fd, r.entry->host.c_str(), where);
    if (why <= 0)
        return why;
    errno = why;
    return -1;
}

int trustedcwd()
{
    host::Resolved r;
    if (!host::resolve_dir(".", r))
        return -1;
    const host::Fd &fd = *r.parent->fd;
    // The status that the directory's descriptor took when it was opened:
    // the descriptor holds the very directory the walk lists.
    struct stat st = {};
    st.st_mode = fd.mode;
    st.st_uid = fd.uid;
    st.st_gid = fd.gid;
    if (!S_ISDIR(fd.mode) && ::fstat(fd.fd, &st) != 0)
        return -1;
    std::string where = host::drive_at(r.drive).root;
    for (const std::string &part : r.host)
        where += (where.back() == '/' ? "" : "/") + part;
    int why = host::judge(st, fd.fd, "", where);
    if (why <= 0)
        return why;
    errno = why;
    return -1;
}

}  // namespace dos
