// Path resolution: a DOS path ("C:\DOS\EDIT.COM", "EDIT.COM", "..") to the
// host entry it names. "." and ".." are taken by their text and never climb
// above the root; every other component must be the DOS name of an entry
// of the directory before it, and every directory on the way a real one.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <unordered_set>

#include "platform/linux/host.h"

namespace dos {
namespace host {

namespace {

// The directories in which a lookup looked for an entry, by a hash of
// their place: a walk's search gives their attributes from a status. Two
// places of one hash only cost that status.
std::unordered_set<uint64_t> &looked_in =
    *new std::unordered_set<uint64_t>;  // never destroyed: host.h

uint64_t place_hash(int drive, const std::string &key)
{
    return (uint64_t)std::hash<std::string>()(key) * 31 + (uint64_t)drive;
}

struct Parsed {
    int drive;
    std::vector<std::string> dos;  // the components after "." and ".."
    bool clamped;
};

// The caller has begun the call into the layer (ensure).
bool parse(const char *path, Parsed &p)
{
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
    // The key grows with the walk: no step joins the path again.
    std::string key;
    size_t n = p.dos.size();
    out.host.reserve(n);
    out.dos.reserve(n);
    for (size_t i = 0; i < n; i++) {
        if (i > 0 && !node->looked_in) {
            looked_in.insert(place_hash(p.drive, node->key));
            dir_looked_in(node);
        }
        Entry *e = dir_find(node, p.dos[i]);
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
        if (!key.empty())
            key += '/';
        key += e->host;  // dir_child_key's, in place
        node = dir_get(p.drive, out.host, out.dos, &key, !last_is_entry && i + 1 == n);
        if (node == nullptr)
            return false;
    }
    // The path names a directory (with last_is_entry: the root).
    out.parent = last_is_entry ? nullptr : node;
    return true;
}

// The directory that the last absolute path led to, up to its last
// separator: a report tests each file of a directory by its full path, and
// the path's directory is resolved once for all of them. It holds while the
// cache and its listings stay as they were.
struct Last {
    std::string prefix;  // the path up to and including its last separator
    unsigned long generation = 0;
    Resolved dir;  // the entry's directory, as walk left it
};

Last &last = *new Last;  // never destroyed: host.h

// Where the entry's name begins in path, when path is absolute with a
// drive and its last component is a name; else 0.
const char *name_part(const char *path)
{
    if (path[0] == 0 || path[1] != ':' || (path[2] != '\\' && path[2] != '/'))
        return nullptr;
    const char *name = path + 3;
    for (const char *c = name; *c; c++)
        if (*c == '\\' || *c == '/')
            name = c + 1;
    if (name[0] == 0 || (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))))
        return nullptr;
    return name;
}

}  // namespace

bool looked_up_in(int drive, const std::string &key)
{
    return !looked_in.empty() && looked_in.count(place_hash(drive, key)) != 0;
}

void lookups_forget()
{
    looked_in.clear();
}

bool resolve(const char *path, Resolved &out)
{
    ensure();
    const char *name = name_part(path);
    if (name != nullptr && last.generation == dir_generation() && last.dir.parent != nullptr &&
        last.prefix.size() == (size_t)(name - path) &&
        last.prefix.compare(0, std::string::npos, path, name - path) == 0) {
        out = last.dir;
        out.name = dos_upper(name);
        out.entry = dir_find(out.parent, out.name);
        return true;
    }
    Parsed p;
    if (!parse(path, p) || !walk(p, true, out))
        return false;
    if (name != nullptr && out.parent != nullptr) {
        last.prefix.assign(path, name - path);
        last.generation = dir_generation();
        last.dir = out;
        last.dir.entry = nullptr;
    }
    return true;
}

// Whether the components from i on name an entry below node, through any
// of the directories that share a DOS name on the way.
static bool found_below(Dir *node, const Parsed &p, size_t i, std::vector<std::string> &host,
                        std::vector<std::string> &dos)
{
    if (i == p.dos.size())
        return true;
    const Entries &all = node->listing->entries;
    Entry probe{"", p.dos[i], ENTRY_FILE, false};
    auto first = std::lower_bound(all.begin(), all.end(), probe,
                                  [](const Entry &a, const Entry &b) { return a.dos < b.dos; });
    std::vector<Entry> same;
    for (auto it = first; it != all.end() && it->dos == p.dos[i]; ++it)
        if (!it->gone)
            same.push_back(*it);
    for (const Entry &e : same) {
        if (i + 1 == p.dos.size())
            return true;
        if (e.type != ENTRY_DIR)
            continue;
        host.push_back(e.host);
        dos.push_back(e.dos);
        Dir *next = dir_get(p.drive, host, dos);
        bool found = next != nullptr && found_below(next, p, i + 1, host, dos);
        host.pop_back();
        dos.pop_back();
        if (found)
            return true;
    }
    return false;
}

bool reached_through_twins(const Resolved &r)
{
    std::vector<std::string> host, dos;
    std::string key;
    for (size_t i = 0; i <= r.host.size(); i++) {
        Dir *d = dir_get(r.drive, host, dos, &key);
        if (d == nullptr)
            return false;
        const Entry *e = i < r.host.size() ? nullptr : r.entry;
        if (i < r.host.size()) {
            // Among the entries of its DOS name, the one of its host name.
            const Entries &all = d->listing->entries;
            Entry probe{"", r.dos[i], ENTRY_FILE, false};
            auto it =
                std::lower_bound(all.begin(), all.end(), probe,
                                 [](const Entry &a, const Entry &b) { return a.dos < b.dos; });
            for (; it != all.end() && it->dos == r.dos[i]; ++it)
                if (it->host == r.host[i] && !it->gone)
                    e = &*it;
        }
        if (e != nullptr && dir_has_twin(d, e))
            return true;
        if (i < r.host.size()) {
            host.push_back(r.host[i]);
            dos.push_back(r.dos[i]);
            key = dir_child_key(key, r.host[i]);
        }
    }
    return false;
}

bool exists_through_twins(const char *path)
{
    ensure();
    Parsed p;
    if (!parse(path, p) || p.clamped)
        return false;
    std::vector<std::string> host, dos;
    Dir *root = dir_get(p.drive, host, dos);
    return root != nullptr && found_below(root, p, 0, host, dos);
}

// The directory that resolve_dir found last, as walk left it: a walk's
// search resolves the directory that chdir has just entered once more. It
// holds while the cache and its listings stay as they were.
namespace {

struct LastDir {
    Parsed path{-1, {}, false};
    unsigned long generation = ~0UL;  // none yet
    Resolved dir;
};

LastDir &last_dir = *new LastDir;  // never destroyed: host.h

}  // namespace

bool resolve_dir(const char *path, Resolved &out)
{
    ensure();
    Parsed p;
    if (!parse(path, p))
        return false;
    if (last_dir.generation == dir_generation() && last_dir.path.drive == p.drive &&
        last_dir.path.clamped == p.clamped && last_dir.path.dos == p.dos) {
        out = last_dir.dir;
        return true;
    }
    if (!walk(p, false, out))
        return false;
    last_dir.path = std::move(p);
    last_dir.dir = out;
    last_dir.generation = dir_generation();
    return true;
}

}  // namespace host
}  // namespace dos
