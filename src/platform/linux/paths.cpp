// Path resolution: a DOS path ("C:\DOS\EDIT.COM", "EDIT.COM", "..") to the
// host entry it names. "." and ".." are taken by their text and never climb
// above the root; every other component must be the DOS name of an entry
// of the directory before it, and every directory on the way a real one.
#include <cerrno>

#include "platform/linux/host.h"

namespace dos {
namespace host {

namespace {

struct Parsed {
    int drive;
    std::vector<std::string> dos;  // the components after "." and ".."
    bool clamped;
};

bool parse(const char *path, Parsed &p)
{
    ensure();
    if (path[0] == 0) {
        errno = ENOENT;
        return false;
    }
    p.drive = current_drive();
    p.clamped = false;
    const char *rest = path;
    if (path[0] != 0 && path[1] == ':') {
        char letter = path[0];
        if (letter >= 'a' && letter <= 'z')
            letter = (char)(letter - 'a' + 'A');
        if (letter < 'A' || letter > 'Z') {
            errno = ENOENT;
            return false;
        }
        p.drive = letter - 'A';
        rest = path + 2;
    }
    Drive &d = drive_at(p.drive);
    if (!d.present || !d.medium) {
        errno = ENODEV;
        return false;
    }
    bool absolute = rest[0] == '\\' || rest[0] == '/';
    if (!absolute)
        p.dos = d.cwd_dos;
    std::string part;
    for (const char *c = rest;; c++) {
        if (*c != 0 && *c != '\\' && *c != '/') {
            part += *c;
            continue;
        }
        if (part == "..") {
            if (p.dos.empty())
                p.clamped = true;
            else
                p.dos.pop_back();
        } else if (!part.empty() && part != ".") {
            p.dos.push_back(dos_upper(part));
        }
        part.clear();
        if (*c == 0)
            break;
    }
    return true;
}

// Walks the components from the root. With last_is_entry, the last one is
// looked up but need not exist nor be a directory.
bool walk(const Parsed &p, bool last_is_entry, Resolved &out)
{
    out.drive = p.drive;
    out.clamped = p.clamped;
    out.host.clear();
    out.dos.clear();
    out.entry = nullptr;
    out.name.clear();
    Dir *node = dir_get(p.drive, out.host, out.dos);
    if (node == nullptr)
        return false;
    size_t n = p.dos.size();
    for (size_t i = 0; i < n; i++) {
        Entry *e = dir_find(node, p.dos[i]);
        if (node->twins)
            return false;
        if (last_is_entry && i + 1 == n) {
            out.parent = node;
            out.entry = e;
            out.name = p.dos[i];
            return true;
        }
        if (e == nullptr)
            return false;
        if (e->type != ENTRY_DIR) {
            errno = ENOTDIR;
            return false;
        }
        out.host.push_back(e->host);
        out.dos.push_back(e->dos);
        node = dir_get(p.drive, out.host, out.dos);
        if (node == nullptr)
            return false;
    }
    // The path names a directory (with last_is_entry: the root).
    out.parent = last_is_entry ? nullptr : node;
    return true;
}

}  // namespace

bool resolve(const char *path, Resolved &out)
{
    Parsed p;
    return parse(path, p) && walk(p, true, out);
}

bool resolve_dir(const char *path, Resolved &out)
{
    Parsed p;
    return parse(path, p) && walk(p, false, out);
}

}  // namespace host
}  // namespace dos
