// Cached directory listings. A directory is opened through its parent's
// descriptor without following links and listed once; lookups then find
// entries by DOS name in the sorted listing. Only this process's own changes
// are folded in; a search always starts from a listing of its own.
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unordered_map>

#include "platform/linux/host.h"
#include "platform/linux/testing.h"
#include "platform/raw.h"

namespace dos {
namespace host {

// Always kept: enough for the deepest walk (a current directory holds at
// most 31 components) with room to spare. Beyond that, a few hundred more
// while their listings are small beside the largest one this run has seen:
// on a drive of few directories, /C's second pass then finds every listing
// as its walk left it (checked by one status), the largest one too.
static const size_t CACHE_KEPT = 64;
static const size_t CACHE_MAX = 256;
static const size_t CACHE_ENTRIES = 65536;
static size_t largest_listing;

// (Never destroyed: host.h.)
static std::vector<std::unique_ptr<Dir>> &cache = *new std::vector<std::unique_ptr<Dir>>;
// The cached directories by drive and host path, so that a lookup costs one
// hash probe however many are cached.
static std::unordered_map<std::string, Dir *> &by_key = *new std::unordered_map<std::string, Dir *>;
static unsigned long tick;
static unsigned long generation;

// Every change of the cache and of its listings: a path resolved before
// is walked anew.
void dir_changed()
{
    generation++;
}

std::string dir_place(int drive, const std::string &key)
{
    return std::string(1, (char)('A' + drive)) + key;
}

std::string dir_child_key(const std::string &dir, const std::string &host)
{
    return dir.empty() ? host : dir + "/" + host;
}

static std::string join(const std::vector<std::string> &parts, char sep)
{
    std::string s;
    for (size_t i = 0; i < parts.size(); i++) {
        if (i)
            s += sep;
        s += parts[i];
    }
    return s;
}

std::string dir_dos_path(int drive, const std::vector<std::string> &dos)
{
    return std::string(1, (char)('A' + drive)) + ":\\" + join(dos, '\\');
}

std::string printable(const std::string &s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            out += (char)c;
        } else {
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

static bool entry_less(const Entry &a, const Entry &b)
{
    if (a.dos != b.dos)
        return a.dos < b.dos;
    return a.host < b.host;
}

// The clock tick within which two changes of a directory may show one
// status-change time; a time without nanoseconds comes from a file system
// that keeps whole seconds, or two (FAT).
static const long long TICK_NS = 20000000, COARSE_NS = 2100000000;

static long long ns_of(const struct timespec &t)
{
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

// Linux's own record of a directory entry, as getdents64 fills its buffer.
struct HostDirent {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

// Cleared by a test: listings then give no entry's type, as some file
// systems' do not.
// (Read by the thread that reads ahead too.)
static std::atomic<bool> listing_types(true);

void set_listing_types(bool given)
{
    listing_types = given;
}

static const size_t SCRATCH_BYTES = 1 << 20;

bool read_after(const struct timespec &ctime, const struct timespec &began)
{
    return ns_of(began) - ns_of(ctime) >= (ctime.tv_nsec == 0 ? COARSE_NS : TICK_NS);
}

bool read_names(int dirfd, const struct timespec *opened, ListingScratch &scratch, bool fresh)
{
    // A descriptor just opened is at its start, and its status was taken.
    struct timespec before = {0, 0};
    if (opened != nullptr) {
        before = *opened;
    } else if (!fresh) {
        struct stat st;
        if (::fstat(dirfd, &st) != 0 || ::lseek(dirfd, 0, SEEK_SET) < 0)
            return false;
        before = st.st_ctim;
    }
    // The time before the reading: a change during it, within a tick of
    // the last, could leave the change time as it was.
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    scratch.began = now;
    ::clock_gettime(CLOCK_MONOTONIC, &scratch.began_steady);
    scratch.self_ino = scratch.parent_ino = 0;
    const bool types = listing_types;
    // The names as listed go one after another into one block, each with
    // its DOS name and type beside it; the entries are made once sorted,
    // each string once.
    std::string &names = scratch.names;
    std::vector<ListedName> &listed = scratch.listed;
    names.clear();
    listed.clear();
    // Read straight from the directory's own descriptor: no second one.
    alignas(8) char buf[32768];
    for (;;) {
        long got = ::syscall(SYS_getdents64, dirfd, buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        // Records take 24 bytes at least: room for the rest of this
        // buffer's at once, and growing as a vector grows.
        size_t room = listed.size() + (size_t)got / 24;
        if (room > listed.capacity())
            listed.reserve(std::max(room, 2 * listed.capacity()));
        for (long at = 0; at < got;) {
            const HostDirent *de = (const HostDirent *)(buf + at);
            at += de->reclen;
            const char *n = de->name;
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) {
                (n[1] == 0 ? scratch.self_ino : scratch.parent_ino) = de->ino;
                continue;
            }
            unsigned char t = types ? de->type : (unsigned char)DT_UNKNOWN;
            if (t == DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(dirfd, n, &st, AT_SYMLINK_NOFOLLOW) == 0)
                    t = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            }
            ListedName l;
            l.at = names.size();
            l.size = (uint16_t)std::strlen(n);  // at most NAME_MAX
            l.type = t == DT_DIR ? ENTRY_DIR : t == DT_LNK ? ENTRY_LINK : ENTRY_FILE;
            l.dos_size = (unsigned char)dos_name_to(n, l.size, l.dos);
            names.append(n, l.size);
            listed.push_back(l);
        }
    }
    // Sorted by keys of the first eight bytes of each DOS name (as a
    // big-endian number, so numbers order as the bytes do); only equal
    // keys compare the names whole, as entry_less does.
    for (ListedName &l : listed) {
        uint64_t p = 0;
        for (size_t j = 0; j < 8; j++)
            p = p << 8 | (j < l.dos_size ? (unsigned char)l.dos[j] : 0);
        l.prefix = p;
    }
    auto compare = [](const char *a, size_t an, const char *b, size_t bn) {
        int c = std::memcmp(a, b, std::min(an, bn));
        return c != 0 ? c : an < bn ? -1 : an > bn ? 1 : 0;
    };
    std::sort(listed.begin(), listed.end(), [&](const ListedName &a, const ListedName &b) {
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        int dos = compare(a.dos, a.dos_size, b.dos, b.dos_size);
        if (dos != 0)
            return dos < 0;
        return compare(names.data() + a.at, a.size, names.data() + b.at, b.size) < 0;
    });
    scratch.stamp.valid = opened != nullptr || !fresh;
    scratch.stamp.ctime = before;
    scratch.stamp.racy = !read_after(before, now);
    return true;
}

void listing_of_names(ListingScratch &scratch, Listing &out)
{
    const std::string &names = scratch.names;
    out.entries.clear();
    out.entries.reserve(scratch.listed.size());
    for (const ListedName &l : scratch.listed) {
        out.entries.emplace_back();
        Entry &e = out.entries.back();
        // Each string made whole and moved in: cheaper than an assign.
        e.host = std::string(names.data() + l.at, l.size);
        e.dos = std::string(l.dos, l.dos_size);
        e.type = (EntryType)l.type;
    }
    if (scratch.names.capacity() > SCRATCH_BYTES)
        std::string().swap(scratch.names);
    if (scratch.listed.capacity() * sizeof(ListedName) > SCRATCH_BYTES)
        std::vector<ListedName>().swap(scratch.listed);
    out.twins = false;
    for (size_t i = 0; i + 1 < out.entries.size(); i++)
        if (out.entries[i].dos == out.entries[i + 1].dos)
            out.twins = true;
    out.stamp = scratch.stamp;
}

bool read_listing(int dirfd, Listing &out, const struct timespec *opened)
{
    static ListingScratch &own = *new ListingScratch;  // never destroyed: host.h
    if (!read_names(dirfd, opened, own))
        return false;
    listing_of_names(own, out);
    return true;
}

bool dir_current(const Dir *d)
{
    if (d->listed_in == call_number())
        return true;  // listed in this very call
    const Stamp &stamp = d->listing->stamp;
    struct stat st;
    return stamp.valid && !stamp.racy && ::fstat(d->fd->fd, &st) == 0 &&
           st.st_ctim.tv_sec == stamp.ctime.tv_sec && st.st_ctim.tv_nsec == stamp.ctime.tv_nsec;
}

// d's listing is now listing, as current as one read in this call.
static void take_listing(Dir *d, std::shared_ptr<Listing> listing)
{
    largest_listing = std::max(largest_listing, listing->entries.size());
    d->listing = std::move(listing);
    d->searched = false;
    d->keepable = false;
    d->listed_in = call_number();
    dir_changed();
}

// Slots of the cache whose directory went in the drop under way: the cache
// is closed up once it ends.
static size_t dropped;

// Whether the cache holds more than dirs directories, or more entries than
// a bound that takes the largest listing twice.
static bool holds_more(size_t dirs, size_t entries_bound)
{
    size_t held = cache.size() - dropped;
    if (held <= CACHE_KEPT)
        return false;
    if (held > dirs)
        return true;
    size_t limit = std::max(entries_bound, 2 * largest_listing);
    if (held * largest_listing <= limit)
        return false;  // no listing is larger: the sum cannot be over
    size_t entries = 0;
    for (const std::unique_ptr<Dir> &d : cache)
        entries += d && d->listing ? d->listing->entries.size() : 0;
    return entries > limit;
}

static bool too_many()
{
    return holds_more(CACHE_MAX, CACHE_ENTRIES);
}

// Once the cache holds too many, it goes down to three quarters of that at
// once: a walk then looks through it once per many directories it enters,
// not at each one.
static bool above_low_mark()
{
    return holds_more(CACHE_MAX / 4 * 3, CACHE_ENTRIES / 4 * 3);
}

// The directories that the walk is in, the drive's current directory and
// every one that holds it, stay open while it is there: the check of a
// change (dir_reached) compares their descriptors with the path from the
// root, and a directory opened again by its name would be whatever that
// name holds now. So do the directories on the way to one being opened
// (its proper ancestors in opening), which a chdir there makes the walk's.
static bool on_walk(int drive, const std::vector<std::string> &host)
{
    const std::vector<std::string> &cwd = drive_at(drive).cwd_host;
    return host.size() <= cwd.size() && std::equal(host.begin(), host.end(), cwd.begin());
}

static bool kept_open(const Dir *d, int drive, const std::vector<std::string> &opening)
{
    return on_walk(d->drive, d->host) ||
           (d->drive == drive && d->host.size() < opening.size() &&
            std::equal(d->host.begin(), d->host.end(), opening.begin()));
}

// Listings that a search took, of directories that left the cache, packed,
// without their descriptors: a job that comes back to a directory it
// searched (/C's second pass) takes its listing from here when one status
// of the directory, that of its opening, shows it unchanged since, and so
// lists each directory once. Only listings that a search took with no
// file open are kept: that is /C's walk, which comes back for every
// directory's section; /R and /M read their archive as they walk and come
// back to none. Lookups alone keep nothing. The first ones are kept, as
// the jobs come back in the order they went: up to KEPT_BYTES in memory,
// then up to SPILL_BYTES in a file of this process's own that no directory
// holds, since reading one back costs far less than the host's listing of
// a hashed directory.
//
// Only host names are kept, each as the bytes it does not share with the
// one before it in the listing's order: a DOS name is its host name's
// alone, and is taken again from it.
struct Kept {
    dev_t dev;
    ino_t ino;
    struct timespec ctime;
    uint32_t count;
    bool twins;
    // Per entry: its type (with UPPER_OF_HOST), the length of the host
    // name's start that the entry before it shares (at most 255), the
    // length of the rest, the rest. Empty when it went to the spill file,
    // at spilled_at.
    std::string packed;
    uint32_t spilled_size;
    int64_t spilled_at;  // -1: in packed
};
static const size_t KEPT_BYTES = 6 << 20;
static const int64_t SPILL_BYTES = (int64_t)64 << 20;
// In an entry's type: its DOS name is its host name upper-cased, as an
// 8.3-clean name's is, and needs no working out.
static const unsigned char UPPER_OF_HOST = 0x80;

static std::unordered_map<std::string, Kept> &kept =
    *new std::unordered_map<std::string, Kept>;  // never destroyed: host.h
static size_t kept_bytes;
static long kept_served;

long kept_listings_served()
{
    return kept_served;
}

// The spill file: unnamed (O_TMPFILE), in $TMPDIR or /tmp, written a block
// at a time. Where it cannot be made or written, nothing more goes there.
namespace {
struct Spill {
    int fd = -1;
    bool refused = false;
    int64_t written = 0;  // bytes in the file; what waits follows them
    std::string waiting;
};
}  // namespace
static Spill &spill = *new Spill;  // never destroyed: host.h
static const size_t SPILL_BLOCK = 65536;
static size_t memory_budget = KEPT_BYTES;

void set_kept_budget(long bytes)
{
    memory_budget = bytes < 0 ? KEPT_BYTES : (size_t)bytes;
}

static bool spill_flush()
{
    if (spill.waiting.empty())
        return true;
    if (!write_all(spill.fd, spill.waiting.data(), spill.waiting.size(), TO_THE_END)) {
        spill.refused = true;
        return false;
    }
    spill.written += (int64_t)spill.waiting.size();
    spill.waiting.clear();
    return true;
}

// Puts packed in the spill file; its offset into at.
static bool spill_put(const std::string &packed, int64_t &at)
{
    if (spill.refused ||
        spill.written + (int64_t)(spill.waiting.size() + packed.size()) > SPILL_BYTES)
        return false;
    if (spill.fd < 0) {
        const char *tmp = ::getenv("TMPDIR");
        int fd = ::open(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp",
                        O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {
            spill.refused = true;
            return false;
        }
        spill.fd = fd;
    }
    at = spill.written + (int64_t)spill.waiting.size();
    spill.waiting += packed;
    return spill.waiting.size() < SPILL_BLOCK || spill_flush();
}

// The size bytes at at of the spill file into out.
static bool spill_get(int64_t at, size_t size, std::string &out)
{
    out.resize(size);
    if (at >= spill.written) {
        if (at - spill.written + (int64_t)size > (int64_t)spill.waiting.size())
            return false;
        std::memcpy(&out[0], spill.waiting.data() + (at - spill.written), size);
        return true;
    }
    for (size_t got = 0; got < size;) {
        ssize_t n = ::pread(spill.fd, &out[got], size - got, (off_t)(at + (int64_t)got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += (size_t)n;
    }
    return true;
}

static void spill_forget()
{
    if (spill.fd >= 0)
        ::close(spill.fd);
    spill.fd = -1;
    spill.refused = false;
    spill.written = 0;
    spill.waiting.clear();
    spill.waiting.shrink_to_fit();
}

// What a kept listing costs: its bytes, a string's heap block where it
// has one, and the map's node and bucket with the allocator's own words.
static size_t kept_cost(const std::string &place, const Kept &k)
{
    const size_t inline_chars = 15;  // what a string holds without a block
    auto heap = [&](const std::string &s) {
        return s.size() > inline_chars ? s.capacity() + 1 + 16 : 0;
    };
    return heap(place) + heap(k.packed) + sizeof(std::pair<const std::string, Kept>) +
           2 * sizeof(void *) + 16 + sizeof(void *);
}

static void keep_listing(const Dir *d)
{
    const Listing &l = *d->listing;
    if (!d->searched || !d->keepable || !l.stamp.valid || l.stamp.racy || d->host.empty())
        return;
    std::string place = dir_place(d->drive, d->key);
    if (kept.count(place) != 0)
        return;
    static std::string &packed = *new std::string;  // never destroyed: host.h
    // Room for every name whole, written in place and cut to what it took.
    size_t most_bytes = 0;
    for (const Entry &e : l.entries)
        most_bytes += 3 + e.host.size();
    packed.resize(most_bytes);
    char *out = &packed[0];
    const std::string *before = nullptr;
    for (const Entry &e : l.entries) {
        if (e.gone)
            return;  // changed since: its status-change time tells as much
        size_t shared = 0;
        if (before != nullptr) {
            size_t most = std::min(std::min(before->size(), e.host.size()), (size_t)255);
            const char *a = before->data(), *b = e.host.data();
            while (shared < most && a[shared] == b[shared])
                shared++;
        }
        size_t rest = e.host.size() - shared;
        if (rest > 255)
            return;  // no host name is this long
        bool upper = dos_is_upper(e.dos, e.host);
        *out++ = (char)(e.type | (upper ? UPPER_OF_HOST : 0));
        *out++ = (char)shared;
        *out++ = (char)rest;
        std::memcpy(out, e.host.data() + shared, rest);
        out += rest;
        before = &e.host;
    }
    packed.resize((size_t)(out - packed.data()));
    Kept k{
        d->fd->dev, d->fd->ino, l.stamp.ctime, (uint32_t)l.entries.size(), l.twins, std::string(),
        0,          -1};
    size_t record = kept_cost(place, k), bytes = record + packed.size() + 1 + 16;
    if (kept_bytes + bytes <= memory_budget) {
        k.packed = packed;
        bytes = kept_cost(place, k);
    } else {
        // Past the memory's share: the bytes to the spill file, the record
        // stays here.
        bytes = record;
        k.spilled_size = (uint32_t)packed.size();
        if (kept_bytes + bytes > KEPT_BYTES + KEPT_BYTES / 4 || !spill_put(packed, k.spilled_at))
            return;
    }
    kept_bytes += bytes;
    kept.emplace(std::move(place), std::move(k));
}

// The listing kept for the directory at place into l, when the status of
// its opening (fd) shows it unchanged since; the kept one goes either way.
static bool kept_listing(const std::string &place, const Fd &fd, Listing &l)
{
    auto hit = kept.find(place);
    if (hit == kept.end())
        return false;
    Kept k = std::move(hit->second);
    kept_bytes -= kept_cost(place, k);
    kept.erase(hit);
    if (k.dev != fd.dev || k.ino != fd.ino || k.ctime.tv_sec != fd.ctime.tv_sec ||
        k.ctime.tv_nsec != fd.ctime.tv_nsec)
        return false;
    if (k.spilled_at >= 0 && !spill_get(k.spilled_at, k.spilled_size, k.packed))
        return false;  // listed anew
    l.entries.clear();
    l.entries.reserve(k.count);
    size_t at = 0;
    while (at + 3 <= k.packed.size()) {
        unsigned char type = (unsigned char)k.packed[at];
        size_t shared = (unsigned char)k.packed[at + 1], rest = (unsigned char)k.packed[at + 2];
        at += 3;
        // Built in place; counts past what there is to take from take
        // what there is, and a record cut short fails the check below.
        size_t n = l.entries.size();
        size_t from_before = n == 0 ? 0 : std::min(shared, l.entries[n - 1].host.size());
        size_t from_here = std::min(rest, k.packed.size() - at);
        char name[255 + 255];  // the name whole, then moved in as one string
        if (from_before != 0)
            std::memcpy(name, l.entries[n - 1].host.data(), from_before);
        std::memcpy(name + from_before, k.packed.data() + at, from_here);
        const size_t size = from_before + from_here;
        l.entries.emplace_back();
        Entry &e = l.entries.back();
        e.host.assign(name, size);
        at += rest;
        // Both names made where they stay, no string between.
        if (type & UPPER_OF_HOST) {
            e.dos.assign(name, size);
            dos_upper_in(e.dos);
        } else {
            char alias[13];
            e.dos.assign(alias, dos_name_to(name, size, alias));
        }
        e.type = (EntryType)(type & ~UPPER_OF_HOST);
    }
    if (at != k.packed.size() || l.entries.size() != k.count) {
        l.entries.clear();
        return false;  // not as it was kept (the spill file read back wrong): listed anew
    }
    l.twins = k.twins;
    kept_served++;
    l.stamp.valid = true;
    l.stamp.racy = false;
    l.stamp.ctime = k.ctime;
    return true;
}

// While over() says the cache holds too much, the least recently used
// cached directory goes (its listing kept when a search took it): never
// keep, nor one kept open while the directory at opening is opened.
// Returns whether over() still says so: nothing more may go.
static bool drop_oldest(bool (*over)(), int drive, const std::vector<std::string> &opening,
                        const Dir *keep)
{
    if (!over())
        return false;
    // One look through the cache for all that go, oldest first; each goes
    // at once (its descriptor with it), and the cache is closed up once.
    std::vector<size_t> order;
    order.reserve(cache.size());
    for (size_t i = 0; i < cache.size(); i++)
        if (cache[i].get() != keep && !kept_open(cache[i].get(), drive, opening))
            order.push_back(i);
    std::sort(order.begin(), order.end(),
              [](size_t a, size_t b) { return cache[a]->used < cache[b]->used; });
    for (size_t i : order) {
        if (!over())
            break;
        Dir *d = cache[i].get();
        if (d->listing)
            keep_listing(d);
        by_key.erase(dir_place(d->drive, d->key));
        cache[i].reset();
        dropped++;
        dir_changed();
    }
    cache.erase(std::remove(cache.begin(), cache.end(), nullptr), cache.end());
    dropped = 0;
    return over();
}

// Before the directory at opening is opened with the descriptors all but
// used up, cached directories go. When those that stay and the new one
// cannot fit, the run ends: the walk cannot go deeper without giving back
// a directory it is in.
static void make_room(int drive, const std::vector<std::string> &opening)
{
    if (drop_oldest(descriptors_full, drive, opening, nullptr) &&
        !descriptors_fit(cache.size() + 1)) {
        errno = EMFILE;
        fatal_if_own();
    }
}

bool open_listed(const Fd &at, const std::string &name, Fd &fd, Listing &out,
                 const std::string *kept_place, bool *read, const std::string *at_key)
{
    fd.adopt(::openat(at.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.fd < 0) {
        fatal_if_own();
        return false;
    }
    if (!same_mount(at, fd)) {
        errno = E_MOUNTED;
        return false;
    }
    if (kept_place != nullptr && !kept.empty() && kept_listing(*kept_place, fd, out))
        return true;
    if (read != nullptr && at_key != nullptr && read_ahead_take(at, *at_key, name, fd, out))
        return true;
    if (!read_listing(fd.fd, out, &fd.ctime)) {
        fatal_if_own();
        return false;
    }
    if (read != nullptr)
        *read = true;
    return true;
}

// A record of the directory host of drive, opened as fd and not yet listed.
static std::unique_ptr<Dir> dir_new(int drive, const std::string &key,
                                    const std::vector<std::string> &host,
                                    const std::vector<std::string> &dos,
                                    const std::shared_ptr<Fd> &fd)
{
    std::unique_ptr<Dir> d(new Dir());
    d->drive = drive;
    d->key = key;
    d->host = host;
    d->dos = dos;
    d->fd = fd;
    d->unsearched = true;
    d->unchecked = false;
    d->searched = false;
    d->keepable = false;
    d->looked_in = false;
    d->listed_in = 0;
    d->opened_in = host.empty() ? 0 : call_number();
    d->used = ++tick;
    return d;
}

static Dir *dir_insert(std::unique_ptr<Dir> d)
{
    Dir *result = d.get();
    std::string key = dir_place(d->drive, d->key);
    cache.push_back(std::move(d));
    by_key[key] = result;
    if (too_many())
        drop_oldest(above_low_mark, result->drive, result->host, result);
    return result;
}

Dir *dir_cached(int drive, const std::string &key)
{
    auto hit = by_key.find(dir_place(drive, key));
    return hit == by_key.end() ? nullptr : hit->second;
}

Dir *dir_parent(const Dir *d)
{
    if (d->host.empty())
        return nullptr;
    return dir_cached(d->drive,
                      d->key.substr(0, d->key.size() -
                                           std::min(d->key.size(), d->host.back().size() + 1)));
}

unsigned long dir_generation()
{
    return generation;
}

Dir *dir_get(int drive, const std::vector<std::string> &host, const std::vector<std::string> &dos,
             const std::string *known_key, bool entering)
{
    // A walk asks for every directory on its way: the cached one is found
    // without a string of its own.
    static std::string &place = *new std::string;  // never destroyed: host.h
    if (known_key != nullptr) {
        place.assign(1, (char)('A' + drive));
        place += *known_key;
    } else {
        place = dir_place(drive, join(host, '/'));
    }
    auto hit = by_key.find(place);
    if (hit != by_key.end()) {
        hit->second->used = ++tick;
        return hit->second;
    }
    std::string key = place.substr(1);
    std::shared_ptr<Fd> fd;
    auto listing = std::make_shared<Listing>();
    bool read_here = false;
    if (host.empty()) {
        fd = drive_at(drive).root_fd;
        if (!fd) {
            errno = ENODEV;
            return nullptr;
        }
        if (!read_listing(fd->fd, *listing)) {
            fatal_if_own();
            return nullptr;
        }
        read_here = true;
    } else {
        // A directory the walk is in leaves the cache only when it is seen
        // gone (dir_forget): opened again by its name, it could be another.
        if (on_walk(drive, host)) {
            errno = ENOENT;
            return nullptr;
        }
        std::vector<std::string> ph(host.begin(), host.end() - 1);
        std::vector<std::string> pd(dos.begin(), dos.end() - 1);
        Dir *parent = dir_get(drive, ph, pd);
        if (parent == nullptr)
            return nullptr;
        make_room(drive, host);
        fd = std::make_shared<Fd>(-1);
        std::string kept_place = kept.empty() ? std::string() : dir_place(drive, key);
        if (!open_listed(*parent->fd, host.back(), *fd, *listing,
                         kept.empty() ? nullptr : &kept_place, entering ? &read_here : nullptr,
                         &parent->key)) {
            int err = errno;
            if (fd->fd < 0 && err == ENOENT)
                for (Entry &e : parent->listing->entries)
                    if (e.host == host.back() && !e.gone)
                        dir_vanished(parent, &e);
            errno = err == E_MOUNTED ? ENOENT : err;  // a mount point: not part of the drive
            return nullptr;
        }
    }
    std::unique_ptr<Dir> d = dir_new(drive, key, host, dos, fd);
    take_listing(d.get(), std::move(listing));
    Dir *in = dir_insert(std::move(d));
    if (read_here)
        read_ahead_from(in);
    return in;
}

bool dir_relist(Dir *d)
{
    d->unsearched = false;
    d->unchecked = false;
    auto listing = std::make_shared<Listing>();
    if (read_listing(d->fd->fd, *listing)) {
        take_listing(d, std::move(listing));
        return true;
    }
    fatal_if_own();
    if (errno == ENOENT)
        dir_removed(d);  // since it was opened: d is gone with it
    return false;
}

bool dir_search_start(Dir *d)
{
    if (d->unsearched) {
        d->unsearched = false;
        if (d->unchecked) {
            d->unchecked = false;
            if (!dir_current(d) && !dir_relist(d))
                return false;
        }
    } else if (!dir_relist(d)) {
        return false;
    }
    d->searched = true;
    d->keepable = streams::none_open();
    return true;
}

// The root, which cannot go, is checked so by the search that takes its
// listing: a chdir to the root on the way to another directory (/C's)
// costs none.
bool dir_enter(Dir *d)
{
    if (d->host.empty()) {
        if (d->listed_in != call_number())
            d->unchecked = true;
    } else if (!dir_current(d) && !dir_relist(d)) {
        return false;
    }
    d->unsearched = true;
    return true;
}

void dir_looked_in(Dir *d)
{
    d->looked_in = true;
}

// The entry name of the directory open as at is the directory want.
static bool step_is(int at, const std::string &name, const Fd &want)
{
    struct stat st;
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        fatal_if_own();
        return false;
    }
    return S_ISDIR(st.st_mode) && st.st_dev == want.dev && st.st_ino == want.ino;
}

// The walk of d's path from the root without the cache: a descriptor for
// each step.
static bool walk_reaches(const Dir *d)
{
    int at = drive_at(d->drive).root_fd->fd, owned = -1;
    for (size_t i = 0; i + 1 < d->host.size(); i++) {
        int next = ::openat(at, d->host[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int saved = errno;
        if (owned >= 0)
            ::close(owned);
        owned = next;
        if (next < 0) {
            errno = saved;
            fatal_if_own();
            return false;
        }
        at = next;
    }
    bool same = step_is(at, d->host.back(), *d->fd);
    if (owned >= 0)
        ::close(owned);
    return same;
}

bool dir_reached(const Dir *d)
{
    if (d->host.empty())
        return true;  // the root is the drive
    // Step by step from the root through the cached directories on the way,
    // one status each; without them, by a walk of its own.
    bool same = true, cached = true;
    const Fd *at = drive_at(d->drive).root_fd.get();
    std::string key;
    for (size_t i = 0; i < d->host.size() && same; i++) {
        key += (i ? "/" : "") + d->host[i];
        const Fd *next = d->fd.get();
        if (i + 1 < d->host.size()) {
            auto hit = by_key.find(dir_place(d->drive, key));
            if (hit == by_key.end()) {
                cached = false;
                break;
            }
            next = hit->second->fd.get();
        }
        same = step_is(at->fd, d->host[i], *next);
        at = next;
    }
    if (!cached)
        same = walk_reaches(d);
    if (same)
        return true;
    struct stat st;
    if (::fstat(d->fd->fd, &st) == 0 && st.st_nlink == 0) {
        errno = ENOENT;  // removed, and every entry it held with it
        return false;
    }
    warn(
        dir_dos_path(d->drive, d->dos) +
        " has moved: its path from the drive's root no longer leads to it, so nothing in it is changed");
    errno = ESTALE;
    return false;
}

Entry *dir_find(Dir *d, const std::string &name)
{
    Entries &e = d->listing->entries;
    Entry probe{"", name, ENTRY_FILE, false};
    auto it = std::lower_bound(e.begin(), e.end(), probe,
                               [](const Entry &a, const Entry &b) { return a.dos < b.dos; });
    for (; it != e.end() && it->dos == name; ++it)
        if (!it->gone)
            return &*it;
    errno = ENOENT;
    return nullptr;
}

bool dir_has_twin(const Dir *d, const Entry *e)
{
    const Entries &all = d->listing->entries;
    if (e < all.data() || e >= all.data() + all.size())
        return false;
    for (const Entry *x = e; x > all.data() && (x - 1)->dos == e->dos;)
        if (!(--x)->gone)
            return true;
    for (const Entry *x = e + 1; x < all.data() + all.size() && x->dos == e->dos; x++)
        if (!x->gone)
            return true;
    return false;
}

void dir_deleted(Entry *e)
{
    e->gone = true;
    dir_changed();
}

void dir_added(Dir *d, const std::string &host_name)
{
    dir_changed();
    // A search may still be reading this listing: change a copy.
    if (d->listing.use_count() > 1)
        d->listing = std::make_shared<Listing>(*d->listing);
    Entry e{host_name, dos_name(host_name), ENTRY_FILE, false};
    Entries &all = d->listing->entries;
    all.insert(std::upper_bound(all.begin(), all.end(), e, entry_less), e);
}

void dir_vanished(Dir *d, Entry *e)
{
    dir_deleted(e);
    if (e->type == ENTRY_DIR)
        dir_forget(d->drive, dir_child_key(d->key, e->host));
}

void dir_removed(Dir *d)
{
    if (d->host.empty())
        return;
    int saved = errno;
    Dir *parent = dir_parent(d);
    std::string host = d->host.back();
    if (parent == nullptr)
        dir_forget(d->drive, d->key);
    else
        for (Entry &e : parent->listing->entries)
            if (e.host == host && !e.gone)
                dir_vanished(parent, &e);
    errno = saved;
}

// A drive is mapped anew (-1: every drive): what was learned of it goes.
static void forget_mapping(int drive)
{
    mounts_forget(drive);
    lookups_forget();
    kept.clear();
    kept_bytes = 0;
    spill_forget();
}

void dir_forget(int drive, const std::string &key)
{
    dir_changed();
    if (key.empty())
        forget_mapping(drive);
    const std::string below = key + "/";
    cache.erase(std::remove_if(cache.begin(), cache.end(),
                               [&](const std::unique_ptr<Dir> &d) {
                                   bool gone = d->drive == drive &&
                                               (key.empty() || d->key == key ||
                                                d->key.compare(0, below.size(), below) == 0);
                                   if (gone)
                                       by_key.erase(dir_place(d->drive, d->key));
                                   return gone;
                               }),
                cache.end());
}

void dir_forget_all()
{
    dir_changed();
    forget_mapping(-1);
    largest_listing = 0;
    by_key.clear();
    cache.clear();
}

}  // namespace host
}  // namespace dos
