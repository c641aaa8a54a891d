// Directory searches. findfirst takes a listing of the directory when it
// starts; the record's reserved bytes name that listing and the position in
// it, so a copy of a record carries on by itself, and deletions in the
// directory do not disturb it. Entries come in byte order of their DOS
// names, after "." and ".." outside the root.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "platform/disk.h"
#include "platform/linux/host.h"

namespace dos {

namespace {

struct Snapshot {
    bool root;
    int drive;
    std::vector<std::string> host, dos;  // the directory searched
    std::string key, dos_path;
    std::shared_ptr<host::Listing> listing;
    std::shared_ptr<host::Fd> dir;  // where the listing was read
    char pattern[11];               // the name template, 8 + 3 characters, '?' for any
    bool every;                     // the pattern matches every name ("*.*")
    bool names_only;                // a walk's search: no status where the listing tells enough
    bool mounts;                    // the drive may have mount points inside
};

struct Slot {
    uint32_t generation;
    std::shared_ptr<Snapshot> snapshot;
};

// Searches that are abandoned before their end keep their slot; past this
// many the oldest go.
const size_t SLOTS_MAX = 4096;

std::vector<Slot> &slots = *new std::vector<Slot>;  // never destroyed: host.h
uint32_t generations;

struct State {
    uint32_t slot;  // 1 + index into slots; 0 for none
    uint32_t generation;
    uint32_t position;
    uint8_t mask;
};

State read_state(const ffblk *b)
{
    State s;
    std::memcpy(&s.slot, b->ff_reserved, 4);
    std::memcpy(&s.generation, b->ff_reserved + 4, 4);
    std::memcpy(&s.position, b->ff_reserved + 8, 4);
    s.mask = (uint8_t)b->ff_reserved[12];
    return s;
}

void write_state(ffblk *b, const State &s)
{
    std::memset(b->ff_reserved, 0, sizeof b->ff_reserved);
    std::memcpy(b->ff_reserved, &s.slot, 4);
    std::memcpy(b->ff_reserved + 4, &s.generation, 4);
    std::memcpy(b->ff_reserved + 8, &s.position, 4);
    b->ff_reserved[12] = (char)s.mask;
}

// The 11-character form of a name or pattern: base padded to 8, extension
// to 3; '*' fills the rest of its field with '?'.
void template_of(const std::string &name, char out[11])
{
    std::memset(out, ' ', 11);
    std::string::size_type dot = name.rfind('.');
    std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    auto fill = [](const std::string &part, char *field, size_t width) {
        for (size_t i = 0; i < part.size() && i < width; i++) {
            if (part[i] == '*') {
                std::memset(field + i, '?', width - i);
                return;
            }
            field[i] = part[i];
        }
    };
    fill(host::dos_upper(base), out, 8);
    fill(host::dos_upper(ext), out + 8, 3);
}

bool matches(const char pattern[11], const std::string &name)
{
    char form[11];
    template_of(name, form);
    for (int i = 0; i < 11; i++)
        if (pattern[i] != '?' && pattern[i] != form[i])
            return false;
    return true;
}

bool any_name(const char pattern[11])
{
    for (int i = 0; i < 11; i++)
        if (pattern[i] != '?')
            return false;
    return true;
}

// DOS packed local time, clamped to the years DOS can hold.
void stamp(time_t t, unsigned short &time, unsigned short &date)
{
    struct tm tm;
    if (localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) {
        time = 0;
        date = (1 << 5) | 1;  // 1980-01-01, the earliest DOS date
        return;
    }
    if (tm.tm_year > 207) {
        time = (23 << 11) | (59 << 5) | 29;
        date = (127 << 9) | (12 << 5) | 31;
        return;
    }
    time = (unsigned short)((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    date = (unsigned short)(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

// Files of one directory often share their time: the last one converted
// is kept.
void dos_time(time_t t, ffblk *b)
{
    static time_t last = -1;
    static unsigned short time, date;
    if (t != last || last == -1) {
        stamp(t, time, date);
        last = t;
    }
    b->ff_ftime = time;
    b->ff_fdate = date;
}

void fill_dot(ffblk *b, const char *name)
{
    b->ff_attrib = FA_DIREC;
    b->ff_ftime = 0;
    b->ff_fdate = (1 << 5) | 1;
    b->ff_fsize = 0;
    std::strcpy(b->ff_name, name);
}

// Entries that carry a hidden, system or directory bit match only when the
// mask has it.
bool wanted(int attrib, int mask)
{
    return (attrib & (FA_HIDDEN | FA_SYSTEM | FA_DIREC) & ~mask) == 0;
}

// Whether a walk's search takes the status of e: the listing tells its name
// and type, and its attributes are asked for only of a directory in which
// the run has looked up a path (as a directory of an edited archive may
// hold one that the archive lists); and a mount point of the drive's table
// is not part of the drive.
bool status_wanted(const Snapshot &snap, const host::Entry &e)
{
    return (e.type == host::ENTRY_DIR &&
            host::looked_up_in(snap.drive, host::dir_child_key(snap.key, e.host))) ||
           (snap.mounts && host::mount_point_may_be(snap.drive, snap.key, e.host));
}

void release(uint32_t slot)
{
    slots[slot].snapshot.reset();
    slots[slot].generation = ++generations;
}

uint32_t allocate(std::shared_ptr<Snapshot> snapshot)
{
    size_t live = 0;
    for (size_t i = 0; i < slots.size(); i++) {
        if (!slots[i].snapshot) {
            slots[i].snapshot = snapshot;
            return (uint32_t)i;
        }
        live++;
    }
    if (live >= SLOTS_MAX) {
        release(0);
        slots[0].snapshot = snapshot;
        return 0;
    }
    slots.push_back(Slot{++generations, snapshot});
    return (uint32_t)(slots.size() - 1);
}

// The snapshot of the search that delivered the entry in blk last, and the
// entry's index in its listing; 0 when blk holds no such entry. Valid while
// the search lives: for a look within one call, with no count of holders.
const Snapshot *delivered(const ffblk *blk, size_t &index)
{
    State s = read_state(blk);
    if (s.slot == 0 || s.slot > slots.size() || s.position == 0)
        return nullptr;
    const Slot &slot = slots[s.slot - 1];
    if (!slot.snapshot || slot.generation != s.generation)
        return nullptr;
    const Snapshot *snap = slot.snapshot.get();
    size_t dots = snap->root ? 0 : 2;
    if (s.position <= dots || s.position - 1 - dots >= snap->listing->entries.size())
        return nullptr;
    index = s.position - 1 - dots;
    return snap;
}

}  // namespace

namespace host {

std::string &twins_named = *new std::string;  // never destroyed: host.h

bool search_delivered(const ffblk *blk, Delivered &out)
{
    size_t index;
    const Snapshot *found = delivered(blk, index);
    if (found == nullptr)
        return false;
    const Snapshot &snap = *found;
    out.drive = snap.drive;
    out.host = &snap.host;
    out.dos = &snap.dos;
    out.key = &snap.key;
    out.dos_path = &snap.dos_path;
    out.listing = snap.listing;
    out.dir = snap.dir;
    out.index = index;
    return true;
}

// A search abandoned by a fatal error keeps its listing and its directory
// open; a test that goes on after the error lets them go here.
void searches_forget_all()
{
    slots.clear();
}

}  // namespace host

int findfirst(const char *pattern, ffblk *blk, int attrib)
{
    host::ensure();
    std::string p(pattern);
    std::string::size_type cut = p.find_last_of("\\/:");
    std::string where = cut == std::string::npos ? "." : p.substr(0, cut + 1);
    std::string names = cut == std::string::npos ? p : p.substr(cut + 1);

    host::Resolved r;
    if (!host::resolve_dir(where.c_str(), r))
        return -1;
    host::Dir *d = r.parent;
    if (!host::dir_search_start(d))
        return -1;

    auto snapshot = std::make_shared<Snapshot>();
    snapshot->root = r.host.empty();
    snapshot->drive = r.drive;
    snapshot->host = r.host;
    snapshot->dos = r.dos;
    snapshot->key = d->key;
    snapshot->dos_path = host::dir_dos_path(r.drive, r.dos);
    snapshot->listing = d->listing;
    snapshot->dir = d->fd;
    template_of(names, snapshot->pattern);
    snapshot->every = any_name(snapshot->pattern);
    // The walks' searches: every entry, directories and hidden ones too.
    snapshot->names_only = snapshot->every && (attrib & FA_DIREC) && (attrib & FA_HIDDEN);
    snapshot->mounts = host::mount_points_may_be(r.drive);

    State s;
    s.slot = allocate(snapshot) + 1;
    s.generation = slots[s.slot - 1].generation;
    s.position = 0;
    s.mask = (uint8_t)attrib;
    write_state(blk, s);
    return findnext(blk);
}

// The delivered entry's neighbours in the sorted listing that bear its DOS
// name and are still there.
int twin(const ffblk *blk)
{
    host::ensure();
    size_t index;
    const Snapshot *snap = delivered(blk, index);
    if (snap == nullptr || !snap->listing->twins)
        return 0;  // none, or no two entries of the listing share a DOS name
    const host::Entries &e = snap->listing->entries;
    const std::string &name = e[index].dos;
    size_t first = index, last = index + 1;
    while (first > 0 && e[first - 1].dos == name)
        first--;
    while (last < e.size() && e[last].dos == name)
        last++;
    if (last - first < 2)
        return 0;
    std::string named;
    int live = 0;
    for (size_t i = first; i < last; i++)
        if (!e[i].gone || i == index) {
            named += (live++ ? ", \"" : "\"") + host::printable(e[i].host) + "\"";
        }
    if (live < 2)
        return 0;
    host::twins_named = named;
    errno = host::E_TWINS;
    return 1;
}

int literal(const ffblk *blk)
{
    host::ensure();
    size_t index;
    const Snapshot *snap = delivered(blk, index);
    if (snap == nullptr)
        return 0;
    const host::Entry &e = snap->listing->entries[index];
    return e.host == e.dos;
}

int findnext(ffblk *blk)
{
    State s = read_state(blk);
    if (s.slot == 0 || s.slot > slots.size())
        return -1;
    uint32_t index = s.slot - 1;
    Slot &slot = slots[index];
    if (!slot.snapshot || slot.generation != s.generation)
        return -1;
    Snapshot &snap = *slot.snapshot;
    const host::Entries &entries = snap.listing->entries;
    size_t dots = snap.root ? 0 : 2;

    while (s.position < dots + entries.size()) {
        uint32_t at = s.position++;
        if (at < dots) {
            if (!(s.mask & FA_DIREC) || !snap.every)
                continue;
            fill_dot(blk, at == 0 ? "." : "..");
            write_state(blk, s);
            return 0;
        }
        const host::Entry &e = entries[at - dots];
        if (e.gone || (!snap.every && !matches(snap.pattern, e.dos)))
            continue;
        int attrib = e.type == host::ENTRY_DIR ? FA_DIREC : 0;
        if (e.host[0] == '.')
            attrib |= FA_HIDDEN;
        if (!wanted(attrib, s.mask))
            continue;
        struct stat st;
        if (snap.names_only && !status_wanted(snap, e)) {
            blk->ff_ftime = 0;
            blk->ff_fdate = (1 << 5) | 1;
            blk->ff_fsize = 0;
        } else if (host::entry_stat(*snap.dir, e.host.c_str(), st) == 0) {
            attrib &= ~FA_DIREC;
            if (S_ISDIR(st.st_mode))
                attrib |= FA_DIREC;
            if (host::mode_read_only(st))
                attrib |= FA_RDONLY;
            if (!wanted(attrib, s.mask))
                continue;
            dos_time(st.st_mtime, blk);
            blk->ff_fsize = st.st_size > INT_MAX ? INT_MAX : (int)st.st_size;
        } else if (errno == ENOENT || errno == EXDEV) {
            continue;  // gone since the listing was taken, or not part of the drive
        } else {
            host::fatal_if_own();
            blk->ff_ftime = 0;
            blk->ff_fdate = (1 << 5) | 1;
            blk->ff_fsize = 0;
        }
        blk->ff_attrib = (char)attrib;
        std::strcpy(blk->ff_name, e.dos.c_str());
        write_state(blk, s);
        return 0;
    }
    release(index);
    write_state(blk, s);
    return -1;
}

}  // namespace dos
