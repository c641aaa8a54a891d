// Reading the status of a search's entries ahead of it. Each entry a search
// delivers costs one fstatat; a few reader threads take those calls for the
// next entries while the program handles the current one, so the kernel's
// lookups run side by side. A search never waits long for a reader: an entry
// that no reader has finished is read by the search itself, and a status
// older than a moment is read again, so what a search delivers is as fresh
// as if it had read it itself.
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
#include <thread>

#include "platform/linux/host.h"

namespace dos {
namespace host {

namespace {

// Entries per piece of work; pieces handed out ahead of the search; the
// smallest listing worth it; how old a status may be when it is used.
const size_t CHUNK = 16;
const size_t CHUNKS_AHEAD = 3;
const size_t SMALLEST = 12;
const long long FRESH_NS = 2000000;
const unsigned READERS_MAX = 4;

enum : unsigned char { FREE, READING, DONE };

struct Status {
    std::atomic<unsigned char> state{FREE};
    int err;  // 0, or the errno of a failed fstatat
    long long when;
    struct stat st;
};

struct Chunk {
    size_t index;  // entries index * CHUNK up to the next chunk
    size_t count;
    std::shared_ptr<Fd> fd;
    std::shared_ptr<Entries> entries;
    Status status[CHUNK];
};

struct Readers {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::shared_ptr<Chunk>> work;
    std::atomic<size_t> waiting{0};  // pieces of work in the queue
    int sleeping = 0;                // readers waiting on wake
    int count = -1;                  // -1 until the first listing that wants them
};

// Never destroyed: the threads wait on it until the process ends.
Readers &readers = *new Readers;

long long now_ns()
{
    struct timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

void read_one(Chunk &c, size_t i)
{
    Status &s = c.status[i];
    unsigned char expected = FREE;
    if (!s.state.compare_exchange_strong(expected, READING, std::memory_order_acq_rel))
        return;
    const Entry &e = (*c.entries)[c.index * CHUNK + i];
    s.err = ::fstatat(c.fd->fd, e.host.c_str(), &s.st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    s.when = now_ns();
    s.state.store(DONE, std::memory_order_release);
}

// A reader looks for work a little while before it sleeps: a walk hands
// out work for every directory, and waking a sleeper costs more than the
// work.
const long long LOOK_NS = 2000000;

void reader()
{
    for (;;) {
        long long until = now_ns() + LOOK_NS;
        for (int spin = 0; readers.waiting.load(std::memory_order_relaxed) == 0; spin++) {
            if ((spin & 15) == 0 && now_ns() > until)
                break;
            std::this_thread::yield();
        }
        std::shared_ptr<Chunk> c;
        {
            std::unique_lock<std::mutex> hold(readers.lock);
            readers.sleeping++;
            readers.wake.wait(hold, [] { return !readers.work.empty(); });
            readers.sleeping--;
            c = std::move(readers.work.front());
            readers.work.pop_front();
            readers.waiting.store(readers.work.size(), std::memory_order_relaxed);
        }
        // From the chunk's end: a search that has reached the chunk reads
        // from its start, and the two meet instead of waiting on each other.
        for (size_t i = c->count; i-- > 0;)
            read_one(*c, i);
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

}  // namespace

struct Ahead {
    std::shared_ptr<Fd> fd;
    std::shared_ptr<Entries> entries;
    std::deque<std::shared_ptr<Chunk>> window;  // handed out, not yet passed
    size_t next = 0;                            // the next chunk to hand out
};

std::shared_ptr<Ahead> ahead_start(const std::shared_ptr<Fd> &fd,
                                   const std::shared_ptr<Entries> &entries)
{
    if (entries->size() < SMALLEST || !have_readers())
        return nullptr;
    auto a = std::make_shared<Ahead>();
    a->fd = fd;
    a->entries = entries;
    return a;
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
        std::lock_guard<std::mutex> hold(readers.lock);
        for (; a.next <= last; a.next++) {
            auto c = std::make_shared<Chunk>();
            c->index = a.next;
            c->count = std::min(CHUNK, a.entries->size() - a.next * CHUNK);
            c->fd = a.fd;
            c->entries = a.entries;
            a.window.push_back(c);
            readers.work.push_back(c);
        }
        readers.waiting.store(readers.work.size(), std::memory_order_relaxed);
        if (readers.sleeping > 0)
            readers.wake.notify_all();
    }
    if (!a.window.empty() && a.window.front()->index == ci)
        return a.window.front().get();
    return nullptr;
}

int entry_status(Ahead *a, int dirfd, const Entry &e, size_t k, struct stat &st)
{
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
            if (state == DONE && now_ns() - s.when <= FRESH_NS) {
                if (s.err != 0) {
                    errno = s.err;
                    return -1;
                }
                st = s.st;
                return 0;
            }
        }
    }
    return ::fstatat(dirfd, e.host.c_str(), &st, AT_SYMLINK_NOFOLLOW);
}

}  // namespace host
}  // namespace dos
