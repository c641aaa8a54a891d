// Reading ahead of a search. Each entry a search delivers costs one
// fstatat, and each directory a walk enters one listing; a few reader
// threads make those calls for the next entries and the next subdirectories
// while the program handles the current one, so the kernel's work runs side
// by side. Nothing waits long for a reader: what no reader has finished the
// program reads itself. And nothing read ahead is used when it is older than
// a moment, or older than a change this process made to it, so what a
// search delivers is as fresh as if it had read it itself.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

#include "platform/linux/host.h"

namespace dos {
namespace host {

namespace {

// Entries per piece of status work; pieces handed out ahead of the search;
// the smallest listing worth it; subdirectories listed ahead; how far ahead
// a search looks for them; how old what was read ahead may be when used.
const size_t CHUNK = 16;
const size_t CHUNKS_AHEAD = 3;
const size_t SMALLEST = 12;
const size_t DIRS_AHEAD = 2;
const size_t DIRS_WINDOW = 64;
const long long FRESH_NS = 2000000;
const unsigned READERS_MAX = 4;
const size_t LISTINGS_MAX = 32;
const size_t EARLY_MAX = 1024;  // listings whose statuses are read along

enum : unsigned char { FREE, READING, DONE };

// Changes this process made: a running count, and per directory and per
// entry the count just after its last change. A reader notes the count
// before it reads; a listing counts only when no change in its directory
// came after the note, an entry's status only when no change of that entry.
std::atomic<unsigned long> changes{0};
std::unordered_map<std::string, unsigned long> changed_at;  // program thread only
// Counts the times the drive table or the whole cache was dropped: a listing
// asked for before belongs to a drive that may now be another directory.
unsigned long epoch;  // program thread only

std::string place(int drive, const std::string &key)
{
    return std::string(1, (char)('A' + drive)) + key;
}

bool unchanged_since(const std::string &where, unsigned long noted)
{
    auto c = changed_at.find(where);
    return c == changed_at.end() || c->second <= noted;
}

// Entries are noted under their directory's place, a 0 byte and their host
// name: a host name holds no 0 byte, so no directory's place looks the same.
bool entry_unchanged_since(const std::string &where, const Entry &e, unsigned long noted)
{
    if (unchanged_since(where, noted))
        return true;  // nothing in the directory changed since
    std::string entry = where;
    entry += '\0';
    entry += e.host;
    return unchanged_since(entry, noted);
}

long long now_ns()
{
    struct timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

struct Status {
    std::atomic<unsigned char> state{FREE};
    int err;  // 0, or the errno of a failed entry_stat
    unsigned long noted;
    long long when;
    struct stat st;
};

struct Chunk {
    size_t index;  // holds entries index * CHUNK on
    size_t count;
    std::shared_ptr<Fd> fd;
    std::shared_ptr<Entries> entries;
    Status status[CHUNK];
};

// A subdirectory to list: host, in the directory open at parent.
struct Listing {
    unsigned long epoch;
    std::string where;  // place() of the subdirectory
    std::shared_ptr<Fd> parent;
    std::string host;
};

struct Listed {
    unsigned long epoch;
    std::shared_ptr<Fd> fd;
    std::shared_ptr<Entries> entries;
    std::shared_ptr<Earlies> early;
    bool twins;
    Stamp stamp;
    unsigned long noted;
    long long when;
};

struct Work {
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Listing> listing;
};

struct Readers {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Work> work;
    std::atomic<size_t> waiting{0};  // pieces of work in the queue
    int sleeping = 0;                // readers waiting on wake
    int count = -1;                  // -1 until the first listing that wants them
    std::unordered_map<std::string, Listed> listed;
};

// Never destroyed: the threads wait on it until the process ends.
Readers &readers = *new Readers;

void read_one(Chunk &c, size_t i)
{
    Status &s = c.status[i];
    unsigned char expected = FREE;
    if (!s.state.compare_exchange_strong(expected, READING, std::memory_order_acq_rel))
        return;
    const Entry &e = (*c.entries)[c.index * CHUNK + i];
    s.noted = changes.load(std::memory_order_acquire);
    s.err = entry_stat(*c.fd, e.host.c_str(), s.st) == 0 ? 0 : errno;
    s.when = now_ns();
    s.state.store(DONE, std::memory_order_release);
}

void list_one(const Listing &l)
{
    if (!descriptors_to_spare())
        return;  // the program's own walk needs them more
    Listed done;
    done.epoch = l.epoch;
    done.noted = changes.load(std::memory_order_acquire);
    done.fd = std::make_shared<Fd>(-1);
    int f = ::openat(l.parent->fd, l.host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (f < 0)
        return;  // the program meets the failure itself
    done.fd->adopt(f);
    if (!same_mount(*l.parent, *done.fd) || !read_listing(f, done.entries, done.twins, done.stamp))
        return;
    if (done.entries->size() <= EARLY_MAX) {
        done.early = std::make_shared<Earlies>(done.entries->size());
        for (size_t i = 0; i < done.entries->size(); i++) {
            Early &e = (*done.early)[i];
            e.noted = done.noted;
            e.err = entry_stat(*done.fd, (*done.entries)[i].host.c_str(), e.st) == 0 ? 0 : errno;
            e.when = now_ns();
        }
    }
    done.when = now_ns();
    std::lock_guard<std::mutex> hold(readers.lock);
    if (readers.listed.size() >= LISTINGS_MAX) {
        long long old = done.when - FRESH_NS;
        for (auto i = readers.listed.begin(); i != readers.listed.end();)
            i = i->second.when < old ? readers.listed.erase(i) : std::next(i);
    }
    if (readers.listed.size() < LISTINGS_MAX)
        readers.listed[l.where] = std::move(done);
}

// A reader looks for work a little while before it sleeps: a walk hands
// out work for every directory, and waking a sleeper costs more than the
// work.
const long long LOOK_NS = 200000;

void reader()
{
    for (;;) {
        long long until = now_ns() + LOOK_NS;
        for (int spin = 0; readers.waiting.load(std::memory_order_relaxed) == 0; spin++) {
            if ((spin & 15) == 0 && now_ns() > until)
                break;
            std::this_thread::yield();
        }
        Work w;
        {
            std::unique_lock<std::mutex> hold(readers.lock);
            readers.sleeping++;
            readers.wake.wait(hold, [] { return !readers.work.empty(); });
            readers.sleeping--;
            w = std::move(readers.work.front());
            readers.work.pop_front();
            readers.waiting.store(readers.work.size(), std::memory_order_relaxed);
        }
        try {
            if (w.listing) {
                list_one(*w.listing);
                continue;
            }
            // From the chunk's end: a search that has reached the chunk reads
            // from its start, and the two meet instead of waiting on each other.
            Chunk &c = *w.chunk;
            for (size_t i = c.count; i-- > 0;)
                read_one(c, i);
        } catch (const std::bad_alloc &) {
            // No memory for this piece of work: it is dropped, and the
            // program reads for itself what it needs.
        }
    }
}

// Starts the reader threads once; false when there are none (one core, or
// threads cannot be had). They take no signal: those stay with the program.
bool have_readers()
{
    if (readers.count >= 0)
        return readers.count > 0;
    unsigned cores = std::thread::hardware_concurrency();
    unsigned want = cores > 1 ? std::min(cores - 1, READERS_MAX) : 0;
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &before);
    int started = 0;
    for (unsigned i = 0; i < want; i++) {
        try {
            std::thread(reader).detach();
            started++;
        } catch (...) {
            break;
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    readers.count = started;
    return started > 0;
}

// Hands out work; the caller holds readers.lock.
void hand_out(Work w)
{
    readers.work.push_back(std::move(w));
    readers.waiting.store(readers.work.size(), std::memory_order_relaxed);
}

// Whether a reader sleeps; the caller holds readers.lock.
bool someone_sleeps()
{
    return readers.sleeping > 0;
}

}  // namespace

struct Ahead {
    int drive;
    std::string key;
    std::string where;  // place() of the directory
    std::shared_ptr<Fd> fd;
    std::shared_ptr<Entries> entries;
    std::shared_ptr<Earlies> early;             // read with the listing, or 0
    std::deque<std::shared_ptr<Chunk>> window;  // handed out, not yet passed
    size_t next = 0;                            // the next chunk to hand out
    size_t scanned = 0;                         // entries looked at for subdirectories
    std::deque<size_t> dirs;                    // subdirectories being listed ahead
};

std::shared_ptr<Ahead> ahead_start(int drive, const std::string &key, const std::shared_ptr<Fd> &fd,
                                   const std::shared_ptr<Entries> &entries,
                                   const std::shared_ptr<Earlies> &early)
{
    bool early_fits = early && early->size() == entries->size();
    if ((entries->size() < SMALLEST && !early_fits) || !have_readers())
        return nullptr;
    auto a = std::make_shared<Ahead>();
    a->drive = drive;
    a->key = key;
    a->where = place(drive, key);
    a->fd = fd;
    a->entries = entries;
    if (early_fits)
        a->early = early;
    return a;
}

void ahead_delivered(Ahead *a, size_t k)
{
    if (a == nullptr)
        return;
    while (!a->dirs.empty() && a->dirs.front() <= k)
        a->dirs.pop_front();
    // The first entry itself is looked at too: a search that is listed,
    // not walked, enters its subdirectories later.
    if (a->scanned == 0)
        a->scanned = k;
    else if (a->scanned <= k)
        a->scanned = k + 1;
    size_t end = std::min(a->entries->size(), k + 1 + DIRS_WINDOW);
    bool wake = false;
    while (a->dirs.size() < DIRS_AHEAD && a->scanned < end) {
        size_t i = a->scanned++;
        const Entry &e = (*a->entries)[i];
        if (e.type != ENTRY_DIR || e.gone)
            continue;
        std::string key = a->key.empty() ? e.host : a->key + "/" + e.host;
        if (dir_cached(a->drive, key))
            continue;
        auto l = std::make_shared<Listing>();
        l->epoch = epoch;
        l->where = place(a->drive, key);
        l->parent = a->fd;
        l->host = e.host;
        std::lock_guard<std::mutex> hold(readers.lock);
        hand_out(Work{nullptr, l});
        wake = wake || someone_sleeps();
        a->dirs.push_back(i);
    }
    if (wake)
        readers.wake.notify_all();
}

bool ahead_take(int drive, const std::string &key, std::shared_ptr<Fd> &fd,
                std::shared_ptr<Entries> &entries, bool &twins, std::shared_ptr<Earlies> &early,
                Stamp &stamp)
{
    if (readers.count <= 0)
        return false;
    std::string where = place(drive, key);
    Listed got;
    {
        std::lock_guard<std::mutex> hold(readers.lock);
        auto i = readers.listed.find(where);
        if (i == readers.listed.end())
            return false;
        got = std::move(i->second);
        readers.listed.erase(i);
    }
    if (got.epoch != epoch || now_ns() - got.when > FRESH_NS || !unchanged_since(where, got.noted))
        return false;
    fd = got.fd;
    entries = got.entries;
    early = got.early;
    twins = got.twins;
    stamp = got.stamp;
    return true;
}

void ahead_forget()
{
    epoch++;
    changed_at.clear();
    std::lock_guard<std::mutex> hold(readers.lock);
    readers.listed.clear();
}

void ahead_release()
{
    std::lock_guard<std::mutex> hold(readers.lock);
    readers.listed.clear();
}

void note_change(int drive, const std::vector<std::string> &host, const std::string &entry)
{
    std::string key;
    for (size_t i = 0; i < host.size(); i++)
        key += (i ? "/" : "") + host[i];
    unsigned long now = changes.fetch_add(1, std::memory_order_acq_rel) + 1;
    std::string where = place(drive, key);
    changed_at[where] = now;
    if (!entry.empty()) {
        where += '\0';
        changed_at[where + entry] = now;
    }
}

// The chunk that holds entry k, after the chunks up to a few beyond it
// have been handed out; 0 when k's chunk was passed already (a copy of a
// search record that lags behind reads for itself).
static Chunk *chunk_for(Ahead &a, size_t k)
{
    size_t ci = k / CHUNK;
    while (!a.window.empty() && a.window.front()->index < ci)
        a.window.pop_front();
    size_t chunks = (a.entries->size() + CHUNK - 1) / CHUNK;
    size_t last = std::min(ci + CHUNKS_AHEAD, chunks - 1);
    if (a.next < ci)
        a.next = ci;
    if (a.next <= last) {
        bool wake;
        {
            std::lock_guard<std::mutex> hold(readers.lock);
            for (; a.next <= last; a.next++) {
                auto c = std::make_shared<Chunk>();
                c->index = a.next;
                c->count = std::min(CHUNK, a.entries->size() - a.next * CHUNK);
                c->fd = a.fd;
                c->entries = a.entries;
                a.window.push_back(c);
                hand_out(Work{c, nullptr});
            }
            wake = someone_sleeps();
        }
        if (wake)
            readers.wake.notify_all();
    }
    if (!a.window.empty() && a.window.front()->index == ci)
        return a.window.front().get();
    return nullptr;
}

// The status of the entry a search delivered last: a deletion of that entry
// right after needs no second fstatat.
struct Delivered {
    const Fd *fd = nullptr;  // the directory it was read in
    std::string host;
    std::string where;
    unsigned long noted;
    long long when;
    mode_t mode;
    dev_t dev;
    ino_t ino;
};
static Delivered delivered;  // program thread only

static int deliver(Ahead *a, const Entry &e, const struct stat &st, unsigned long noted, long long when)
{
    delivered.fd = a->fd.get();
    delivered.host = e.host;
    delivered.where = a->where;
    delivered.noted = noted;
    delivered.when = when;
    delivered.mode = st.st_mode;
    delivered.dev = st.st_dev;
    delivered.ino = st.st_ino;
    return 0;
}

bool delivered_mode(const Fd *dir, const std::string &host, mode_t &mode)
{
    if (delivered.fd == nullptr || delivered.fd != dir || delivered.host != host)
        return false;
    Entry e{host, "", ENTRY_FILE, false};
    if (now_ns() - delivered.when > FRESH_NS || !entry_unchanged_since(delivered.where, e, delivered.noted))
        return false;
    mode = delivered.mode;
    return true;
}

bool delivered_identity(const Fd *dir, const std::string &host, dev_t &dev, ino_t &ino)
{
    mode_t mode;
    if (!delivered_mode(dir, host, mode))
        return false;
    dev = delivered.dev;
    ino = delivered.ino;
    return true;
}

int entry_status(Ahead *a, const Fd &dir, const Entry &e, size_t k, struct stat &st)
{
    delivered.fd = nullptr;
    if (a != nullptr && a->early) {
        const Early &x = (*a->early)[k];
        if (now_ns() - x.when <= FRESH_NS && entry_unchanged_since(a->where, e, x.noted)) {
            if (x.err != 0) {
                errno = x.err;
                return -1;
            }
            st = x.st;
            return deliver(a, e, st, x.noted, x.when);
        }
    }
    if (a != nullptr) {
        Chunk *c = chunk_for(*a, k);
        if (c != nullptr) {
            Status &s = c->status[k % CHUNK];
            unsigned char state = s.state.load(std::memory_order_acquire);
            if (state == FREE && s.state.compare_exchange_strong(state, READING, std::memory_order_acq_rel))
                state = READING;  // ours now: read below
            else
                for (int spin = 0; state == READING && spin < 4000; spin++)
                    state = s.state.load(std::memory_order_acquire);
            if (state == DONE && now_ns() - s.when <= FRESH_NS && entry_unchanged_since(a->where, e, s.noted)) {
                if (s.err != 0) {
                    errno = s.err;
                    return -1;
                }
                st = s.st;
                return deliver(a, e, st, s.noted, s.when);
            }
        }
    }
    if (a == nullptr)
        return entry_stat(dir, e.host.c_str(), st);
    unsigned long noted = changes.load(std::memory_order_acquire);
    if (entry_stat(dir, e.host.c_str(), st) != 0)
        return -1;
    return deliver(a, e, st, noted, now_ns());
}

}  // namespace host
}  // namespace dos
