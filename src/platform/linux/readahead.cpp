// Listings read ahead. Where the process may use three CPUs or more, a few
// threads of the layer's own read the directories that a walk will enter
// next, in the walk's own order (depth first, each directory's
// subdirectories as its sorted listing gives them), while the walk works
// through the one it is in: the kernel's reading of a directory is much of
// what entering it costs.
//
// The walk still opens and checks every directory itself, as without the
// threads. It takes the names read ahead only for the very directory that
// it opened, by way of the same path (the inode of the listing's own ".",
// whose ".." is the directory the thread opened it from and not "." itself,
// as at a file system's root), and only where the walk's own status of it
// shows no change since a tick before the thread began to read, by a clock
// not set back meanwhile: any entry made, removed or renamed since changes
// that time. So the walk lists exactly what a reading of its own would,
// and the threads take no status. Anything else (a change, a directory not
// reached yet, another way through the tree) costs the walk its own
// reading, and the threads go on from there.
//
// The threads never change anything, open no mount point of the drive's
// mount table (nor so one the system mounts when it is first opened), and
// hold at most AHEAD_FDS descriptors, which the layer's budget keeps free
// for them. They read only within the
// next AHEAD_LISTINGS directories of the walk, so that on a deep, narrow
// tree they do not fill that room with directories far ahead while the
// walk waits for the next. Names go over in blocks that pass back and
// forth between the threads and the walk, so that neither frees what the
// other's memory arena holds.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <list>
#include <memory>
#include <thread>

#include "platform/linux/host.h"
#include "platform/linux/testing.h"

namespace dos {
namespace host {

namespace {

// The threads read only among the walk's next this many directories, and
// hold at most twice as many listings, and this many names, read.
const size_t AHEAD_LISTINGS = 96;
const size_t AHEAD_NAMES = 16384;
// A thread that has run out of room sleeps until the walk has taken this
// many more: a sleeping thread's waking costs more than a listing.
const size_t AHEAD_BATCH = 32;
// Threads at most, one CPU left to the walk.
const int READERS_MAX = 3;
// Blocks of names kept for the next readings, at most: one for each
// listing the threads may hold, each thread's and the walk's.
const size_t SPARE_KEPT = 2 * AHEAD_LISTINGS + READERS_MAX + 2;
// Descriptors no longer needed wait for a thread to close them; this
// many, and the walk closes them itself.
const size_t CLOSE_WAITING = 16;
// A start from the walk opens at most half of the threads' descriptors
// (one per level).
const size_t START_FDS = AHEAD_FDS / 2;
// ... and this many directories of each level.
const size_t START_LEVEL = 1024;
// The walk's own reading of a small directory costs about what taking it
// from another CPU does (measured: a deep tree of 20 files a directory
// went no faster with the threads, trees of 40 and 50 a third faster): the
// threads start only once the walk's listings hold this many entries on
// average, after this many, and stop only below four fifths of it, so that
// a walk whose average hovers about it does not start and stop them again
// and again.
const long PAYING_ENTRIES = 30;
const long PAYING_AFTER = 16;
// Below this budget of descriptors the walk reads alone: with it, the
// cache (a few hundred directories at most), a deletion's levels and the
// threads' own always fit, however late the threads start.
const int FDS_NEEDED = 512;
// A walk that waits for a listing being read looks this many times before
// it sleeps: a listing takes some microseconds, a sleeping thread's waking
// far more.
const int SPINS = 4000;

struct State;

// A directory the threads opened (or the walk gave them), that holds
// directories still to read.
struct Parent {
    State *owner;
    int fd;
    dev_t dev;  // the drive's file system
    ino_t ino;
    std::string key;  // its host path below the drive's root
    Parent(State *s, int f, dev_t d, ino_t i, const std::string &k)
        : owner(s), fd(f), dev(d), ino(i), key(k)
    {}
    ~Parent();
    Parent(const Parent &) = delete;
    Parent &operator=(const Parent &) = delete;
};

enum NodeState : int { TO_READ, READING, READ, FAILED };

typedef std::unique_ptr<ListingScratch> Names;

// One directory ahead of the walk: name in parent.
struct Node {
    std::shared_ptr<Parent> parent;
    std::string name;
    std::atomic<int> state{TO_READ};
    bool dropped = false;  // left the order: what its reading brings is not kept
    Names names;
    std::list<std::shared_ptr<Node>>::iterator at;
};

typedef std::list<std::shared_ptr<Node>> Order;

// A mutex that spins a while before it sleeps, and its condition
// variables: the walk and the threads each hold it for a moment only.
struct Lock {
    pthread_mutex_t m;
    Lock()
    {
        pthread_mutexattr_t a;
        ::pthread_mutexattr_init(&a);
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
        ::pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ADAPTIVE_NP);
#endif
        ::pthread_mutex_init(&m, &a);
        ::pthread_mutexattr_destroy(&a);
    }
    void lock()
    {
        ::pthread_mutex_lock(&m);
    }
    void unlock()
    {
        ::pthread_mutex_unlock(&m);
    }
};

struct Cond {
    pthread_cond_t c = PTHREAD_COND_INITIALIZER;
    void wait(Lock &l) { ::pthread_cond_wait(&c, &l.m); }
    void wake_one() { ::pthread_cond_signal(&c); }
    void wake_all() { ::pthread_cond_broadcast(&c); }
};

struct Held {
    Lock &l;
    explicit Held(Lock &k) : l(k) { l.lock(); }
    ~Held() { l.unlock(); }
};

struct State {
    Lock lock;
    Cond to_readers, to_walk;
    std::vector<std::thread> threads;
    bool running = false;
    bool quit = false;
    // The directories ahead, in the order the walk will enter them; the
    // walk takes them from the front.
    Order order;
    // No directory before this one is still to read; rank counts those
    // before it.
    Order::iterator cursor = order.end();
    size_t rank = 0;
    size_t read = 0;        // directories read, or found unreadable
    size_t read_names = 0;  // ... and the names of those read
    // Descriptors the threads hold, or that wait to be closed.
    size_t fds = 0;
    std::vector<int> to_close;  // descriptors no longer needed, for a thread to close
    // Memory ran out on a thread: the walk reads alone.
    bool broken = false;
    std::vector<Names> spare;  // blocks of names back from the walk
    // The drive the order is of, and its mount points (keys), which the
    // threads never open.
    int drive = -1;
    std::shared_ptr<const std::set<std::string>> mounts;
    int readers_waiting = 0;
    bool walk_waits = false;
    // No push onto to_close allocates: a Parent's end must not fail.
    State()
    {
        to_close.reserve(2 * AHEAD_FDS);
        spare.reserve(SPARE_KEPT);
    }
};

// Replaced, never destroyed (host.h): a forked child gets a state of its
// own, without the threads that the parent's holds.
State *state = new State;
int mode = -1;  // 1 on, 0 off, -1 by the CPUs this process may use
long served = 0;
// Descriptors the walk closed since its last take, still counted.
size_t closed_by_walk = 0;
// The block of names the walk took last, to go back at its next take.
Names &taken = *new Names;
// The walk's listings below the root since the threads last stopped, and
// their entries.
long walk_listings = 0;
long walk_entries = 0;

Parent::~Parent()
{
    // Under the lock, where every Parent goes; closed by a thread, not by
    // the walk (room reserved: at most AHEAD_FDS wait).
    owner->to_close.push_back(fd);
}

// Set on the threads that read ahead.
thread_local bool on_reader = false;

void pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Whether the system's clock went on as time did since names were read: a
// clock set back meanwhile could stamp a later change before the reading.
bool clock_kept(const ListingScratch &names)
{
    struct timespec real, steady;
    ::clock_gettime(CLOCK_REALTIME, &real);
    ::clock_gettime(CLOCK_MONOTONIC, &steady);
    auto ns = [](const struct timespec &t) {
        return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
    };
    long long drift = (ns(real) - ns(steady)) - (ns(names.began) - ns(names.began_steady));
    const long long TICK = 20000000;
    return drift < TICK && drift > -TICK;
}

// A block goes back to the threads, unless a large directory made it large.
void give_back(State *s, Names &&names)
{
    const size_t LARGE = 64 << 10;
    if (names && s->spare.size() < SPARE_KEPT &&
        names->names.capacity() + names->listed.capacity() * sizeof(ListedName) <= LARGE)
        s->spare.push_back(std::move(names));
    names.reset();
}

// The front of the order goes: taken by the walk, or passed by.
void pop_front(State *s)
{
    Order::iterator it = s->order.begin();
    Node &n = **it;
    n.dropped = true;
    if (it == s->cursor)
        ++s->cursor;
    else
        s->rank--;
    if (n.state == FAILED)
        s->read--;
    if (n.state == READ) {
        s->read--;
        s->read_names -= n.names->listed.size();
        give_back(s, std::move(n.names));
    }
    s->order.erase(it);
}

void clear(State *s)
{
    while (!s->order.empty())
        pop_front(s);
    s->cursor = s->order.end();
    s->rank = 0;
}

bool has_subdirs(const ListingScratch &names)
{
    for (const ListedName &l : names.listed)
        if (l.type == ENTRY_DIR)
            return true;
    return false;
}

// Puts a node for the subdirectory name in parent before where.
Order::iterator put(State *s, const std::shared_ptr<Parent> &parent, const char *name, size_t size,
                    Order::iterator where)
{
    auto n = std::make_shared<Node>();
    n->parent = parent;
    n->name.assign(name, size);
    n->at = s->order.insert(where, n);
    return n->at;
}

// Puts the subdirectories in names, held in parent, right after the node
// at, which a thread has just read. Where at comes before the cursor, the
// cursor comes back to the first of them: between at and the cursor stand
// only directories read or being read, as many as the threads hold at most.
void put_subdirs(State *s, const std::shared_ptr<Parent> &parent, const ListingScratch &names,
                 Order::iterator at)
{
    const size_t HELD_MAX = 2 * AHEAD_LISTINGS + READERS_MAX + 1;
    Order::iterator i = at;
    size_t steps = 0;
    for (; i != s->order.end() && i != s->cursor && steps <= HELD_MAX; ++i)
        steps++;
    bool before = i == s->cursor;
    Order::iterator where = std::next(at);
    bool first = true;
    size_t put_here = 0;
    for (const ListedName &l : names.listed) {
        if (l.type != ENTRY_DIR || put_here++ == START_LEVEL)
            continue;
        Order::iterator p = put(s, parent, names.names.data() + l.at, l.size, where);
        if (first && before) {
            s->rank = s->rank - steps + 1;
            s->cursor = p;
        }
        first = false;
    }
}

// The cursor on the first directory still to read; whether a thread may
// read it now.
bool may_read(State *s)
{
    while (s->cursor != s->order.end() && (*s->cursor)->state != TO_READ) {
        ++s->cursor;
        s->rank++;
    }
    return !s->broken && s->cursor != s->order.end() && s->rank < AHEAD_LISTINGS &&
           s->read < 2 * AHEAD_LISTINGS && s->read_names < AHEAD_NAMES && s->fds < AHEAD_FDS;
}

// Opens the directory name in parent, where no mount point stands (nor
// one that the system mounts when it is first opened) and without
// following a link: its descriptor, or -1. No status: the listing's own
// "." and ".." tell which directory it is.
int open_below(const Parent &p, const std::string &name, const std::set<std::string> &mounts)
{
    if (!mounts.empty() && mounts.count(dir_child_key(p.key, name)) != 0)
        return -1;
    return ::openat(p.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Closes what waits to be closed, outside the lock (held on entry and on
// return).
void close_gone(State *s, std::vector<int> &fds)
{
    // Room first: what waits is never lost, nor a Parent's end made to
    // allocate.
    std::vector<int> room;
    room.reserve(2 * AHEAD_FDS);
    fds.clear();
    fds.swap(s->to_close);
    s->to_close.swap(room);
    s->lock.unlock();
    for (int fd : fds)
        ::close(fd);
    s->lock.lock();
    s->fds -= fds.size();
}

void reader(State *s)
{
    on_reader = true;
    std::vector<int> closing;
    closing.reserve(AHEAD_FDS);
    s->lock.lock();
    bool locked = true;
    std::shared_ptr<Node> n;  // the directory this thread reads
    int fd = -1;
    try {
        while (!s->quit) {
            if (!s->to_close.empty()) {
                close_gone(s, closing);
                continue;
            }
            if (!may_read(s)) {
                s->readers_waiting++;
                s->to_readers.wait(s->lock);
                s->readers_waiting--;
                continue;
            }
            n = *s->cursor;
            ++s->cursor;
            s->rank++;
            n->state = READING;
            s->fds++;  // its opening
            // One more thread, where there is more to read.
            if (s->readers_waiting > 0 && may_read(s))
                s->to_readers.wake_one();
            std::shared_ptr<Parent> parent = n->parent;
            std::shared_ptr<const std::set<std::string>> mounts = s->mounts;
            Names names;
            if (!s->spare.empty()) {
                names = std::move(s->spare.back());
                s->spare.pop_back();
            }
            s->lock.unlock();
            locked = false;
            if (!names)
                names.reset(new ListingScratch);
            fd = open_below(*parent, n->name, *mounts);
            // Its ".." must be parent, and not itself: a file system
            // mounted there has its root's, which is its own.
            bool listed = fd >= 0 && read_names(fd, nullptr, *names, true) &&
                          names->self_ino != 0 && names->parent_ino == parent->ino &&
                          names->self_ino != names->parent_ino;
            s->lock.lock();
            locked = true;
            std::string key = dir_child_key(parent->key, n->name);
            dev_t dev = parent->dev;
            parent.reset();
            mounts.reset();
            if (fd < 0)
                s->fds--;
            if (listed && !n->dropped && has_subdirs(*names)) {
                auto p = std::make_shared<Parent>(s, fd, dev, names->self_ino, key);
                fd = -1;
                put_subdirs(s, p, *names, n->at);
            }
            if (fd >= 0)
                s->to_close.push_back(fd);
            fd = -1;
            if (!n->dropped) {
                s->read++;  // held until the walk passes it, read or not
                if (listed) {
                    s->read_names += names->listed.size();
                    n->names = std::move(names);
                }
            }
            give_back(s, std::move(names));
            n->state = listed ? READ : FAILED;
            n.reset();
            if (s->walk_waits)
                s->to_walk.wake_all();
        }
    } catch (const std::bad_alloc &) {
        // Memory ran out here (the run's fatal path is the walk's to take):
        // the threads read no more, and the walk reads alone.
        if (!locked)
            s->lock.lock();
        s->broken = true;
        if (fd >= 0)
            s->to_close.push_back(fd);
        if (n && n->state == READING) {
            if (!n->dropped)
                s->read++;
            n->state = FAILED;
        }
        n.reset();
        s->to_walk.wake_all();
    }
    s->lock.unlock();
}

// Whether listings read ahead pay on this walk so far: enough to start the
// threads, or (with going) to keep them.
bool paying(bool going)
{
    if (mode == 1)
        return true;
    long wanted = going ? PAYING_ENTRIES * 4 / 5 : PAYING_ENTRIES;
    return walk_listings >= PAYING_AFTER && walk_entries >= wanted * walk_listings;
}

void count_listing(const Dir *d, size_t entries)
{
    if (d == nullptr || !d->host.empty()) {
        walk_listings++;
        walk_entries += (long)entries;
    }
}

int readers_wanted()
{
    if (mode == 0)
        return 0;
    static const int cpus = [] {
        cpu_set_t set;
        return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    }();
    // One thread beside the walk on two CPUs kept up with the walk's /R but
    // not with /C's first pass (measured: no faster, a fifth more CPU
    // time): from three CPUs on, two threads or more.
    int n = cpus >= 3 ? cpus - 1 : 0;
    if (mode == 1 && n < 1)
        n = 1;
    return n < READERS_MAX ? n : READERS_MAX;
}

void forget_in_child()
{
    // The parent's threads are not in the child.
    state = new State;
    (void)taken.release();
    closed_by_walk = 0;
}

bool start_threads(State *s, int count)
{
    static bool registered = ::pthread_atfork(nullptr, nullptr, forget_in_child) == 0;
    (void)registered;
    // Signals stay with the walk's own thread.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    s->quit = false;
    try {
        for (int i = 0; i < count; i++)
            s->threads.emplace_back(reader, s);
    } catch (...) {
        // Fewer threads than asked for read as well; with none the walk
        // reads alone.
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    s->running = !s->threads.empty();
    return s->running;
}

// Puts the subdirectories of listing (those after the entry from, with
// from), held in a Parent of their own, before where; false when no
// descriptor is left for one.
bool put_level(State *s, const Dir *d, const std::string *from, Order::iterator where)
{
    const Fd &fd = *d->fd;
    const Listing &listing = *d->listing;
    auto e = listing.entries.begin();
    if (from != nullptr) {
        while (e != listing.entries.end() && e->host != *from)
            ++e;
        if (e != listing.entries.end())
            ++e;
    }
    std::shared_ptr<Parent> p;
    for (size_t n = 0; e != listing.entries.end() && n < START_LEVEL; ++e) {
        if (e->type != ENTRY_DIR || e->gone)
            continue;
        if (!p) {
            if (s->fds >= START_FDS)
                return false;
            int dup = ::fcntl(fd.fd, F_DUPFD_CLOEXEC, 0);
            if (dup < 0)
                return false;
            s->fds++;
            p = std::make_shared<Parent>(s, dup, fd.dev, fd.ino, d->key);
        }
        put(s, p, e->host.data(), e->host.size(), where);
        n++;
    }
    return true;
}

// What waits to be closed goes to closing, for the walk to close.
void swap_out(State *s, std::vector<int> &closing)
{
    std::vector<int> room;
    room.reserve(2 * AHEAD_FDS);
    closing.swap(s->to_close);
    s->to_close.swap(room);
}

// Takes the names of the directory name in at, read ahead and unchanged
// since the walk opened it as fd, into taken.
bool take(State *s, const Fd &at, const std::string &at_key, const std::string &name, const Fd &fd,
          std::vector<int> &closing)
{
    Held hold(s->lock);
    s->fds -= closed_by_walk;
    closed_by_walk = 0;
    give_back(s, std::move(taken));
    Order::iterator it = s->order.begin();
    for (; it != s->order.end(); ++it) {
        const Node &n = **it;
        if (n.parent->ino == at.ino && n.parent->dev == at.dev && n.name == name &&
            n.parent->key == at_key)
            break;
    }
    if (it == s->order.end()) {
        clear(s);  // the walk went elsewhere: the threads go on from there
        if (s->to_close.size() >= CLOSE_WAITING)
            swap_out(s, closing);
        return false;
    }
    // Those before it are directories the walk passed by.
    while (s->order.begin() != it)
        pop_front(s);
    std::shared_ptr<Node> n = *it;
    if (n->state == READING) {
        s->lock.unlock();
        for (int i = 0; i < SPINS && n->state == READING; i++)
            pause();
        s->lock.lock();
        while (n->state == READING) {
            s->walk_waits = true;
            s->to_walk.wait(s->lock);
            s->walk_waits = false;
        }
    }
    // The very directory the walk opened (its inode, on the drive's file
    // system), unchanged since a tick before the thread began to read it.
    bool same = n->state == READ && n->parent->dev == fd.dev && n->names->self_ino == fd.ino &&
                read_after(fd.ctime, n->names->began) && clock_kept(*n->names);
    if (same) {
        taken = std::move(n->names);
        taken->stamp.valid = true;
        taken->stamp.racy = false;
        taken->stamp.ctime = fd.ctime;
        s->read_names -= taken->listed.size();
        n->state = FAILED;  // counted as one held, without names
        pop_front(s);
        served++;
    } else if (n->state == READ) {
        clear(s);  // changed since: what was put after it came of the older reading
    } else {
        // Not read yet, or not readable: the walk reads it, and what
        // follows it stays.
        pop_front(s);
    }
    if (s->readers_waiting > 0 && s->rank + AHEAD_BATCH <= AHEAD_LISTINGS && may_read(s))
        s->to_readers.wake_one();
    n.reset();
    if (s->to_close.size() >= CLOSE_WAITING)
        swap_out(s, closing);
    return same;
}

}  // namespace

bool read_ahead_running()
{
    return state->running;
}

bool read_ahead_thread()
{
    return on_reader;
}

bool read_ahead_take(const Fd &at, const std::string &at_key, const std::string &name, const Fd &fd,
                     Listing &out)
{
    State *s = state;
    if (!s->running)
        return false;
    if (!paying(true)) {
        // Small listings since the threads began: the walk reads alone.
        read_ahead_stop();
        return false;
    }
    static std::vector<int> &closing = *new std::vector<int>;  // never destroyed: host.h
    bool taken_now = take(s, at, at_key, name, fd, closing);
    // Where the threads sleep, the walk closes what waits to be closed.
    for (int fd : closing)
        ::close(fd);
    closed_by_walk += closing.size();
    closing.clear();
    if (!taken_now)
        return false;
    // Made on the walk's own thread, from the block it goes on holding.
    listing_of_names(*taken, out);
    count_listing(nullptr, out.entries.size());
    return true;
}

void read_ahead_from(const Dir *d)
{
    State *s = state;
    count_listing(d, d->listing->entries.size());
    if (descriptors_limit() < FDS_NEEDED || !paying(s->running))
        return;
    int count = s->running ? 0 : readers_wanted();
    if (!s->running && count == 0)
        return;
    // The threads open no mount point: without the table of them, none
    // reads.
    std::shared_ptr<const std::set<std::string>> mounts;
    if (d->drive != s->drive || !s->mounts) {
        auto keys = std::make_shared<std::set<std::string>>();
        if (!mount_points_inside(d->drive, *keys))
            return;
        mounts = keys;
    }
    if (!s->running) {
        Held hold(s->lock);
        if (!start_threads(s, count))
            return;
    }
    Held hold(s->lock);
    if (mounts) {
        clear(s);
        s->drive = d->drive;
        s->mounts = mounts;
    }
    if (!s->order.empty()) {
        // The walk read a directory it came to before the threads did
        // (the front of the order): the rest goes on after its
        // subdirectories.
        put_level(s, d, nullptr, s->order.begin());
        s->cursor = s->order.begin();
        s->rank = 0;
    } else {
        // Anywhere else: its subdirectories, then the rest of each level
        // above it, as far as the cache holds them.
        put_level(s, d, nullptr, s->order.end());
        for (const Dir *c = d, *up = dir_parent(d); up != nullptr; c = up, up = dir_parent(up))
            if (!put_level(s, up, &c->host.back(), s->order.end()))
                break;
        s->cursor = s->order.begin();
        s->rank = 0;
    }
    if (s->readers_waiting > 0 && may_read(s))
        s->to_readers.wake_one();
}

void read_ahead_stop()
{
    State *s = state;
    if (!s->running)
        return;
    {
        Held hold(s->lock);
        s->quit = true;
        s->to_readers.wake_all();
    }
    for (std::thread &t : s->threads)
        t.join();
    s->threads.clear();
    Held hold(s->lock);
    clear(s);
    for (int fd : s->to_close)
        ::close(fd);
    s->to_close.clear();
    s->fds = 0;
    closed_by_walk = 0;
    s->drive = -1;
    s->mounts.reset();
    s->spare.clear();
    taken.reset();
    s->running = false;
}

void set_read_ahead(int on)
{
    read_ahead_stop();
    walk_listings = 0;
    walk_entries = 0;
    mode = on < 0 ? -1 : on ? 1 : 0;
}

long read_ahead_served()
{
    return served;
}

void read_ahead_settle()
{
    State *s = state;
    for (int i = 0; i < 2000 && s->running; i++) {
        {
            Held hold(s->lock);
            bool reading = false;
            for (const std::shared_ptr<Node> &n : s->order)
                reading = reading || n->state == READING;
            if (!reading && s->readers_waiting == (int)s->threads.size())
                return;
        }
        ::usleep(1000);
    }
}

}  // namespace host
}  // namespace dos
