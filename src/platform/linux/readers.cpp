// Reader threads: a few threads that run the small jobs handed to them
// (ahead.cpp says which), first come first served, from a queue of bounded
// length. A reader with nothing to do sleeps until a job comes. The threads
// start with the first job, so a run that hands out none has none.
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/host.h"
#include "platform/linux/testing.h"

namespace dos {
namespace host {

namespace {

// On one CPU the readers only take turns with the program. From two on,
// as many readers as CPUs (up to a few; beyond that they wait on the
// program anyway) cut the wall time by a third or more for a quarter more
// CPU time at most; one reader beside the program costs more CPU than two
// (tools/bench.sh measures it).
const int BREAK_EVEN = 2;
const int READERS_MAX = 3;
// Jobs waiting at most: a search hands out only what it will use soon.
const size_t QUEUE_MAX = 64;
const int OVERRIDE_MAX = 64;

// The queue is short and its lock held for a moment: a lock that spins a
// little before it sleeps. The count of jobs waiting is a semaphore, which
// costs a system call only when a reader sleeps or must be woken.
struct Pool {
    pthread_mutex_t lock;
    sem_t waiting;
    std::deque<std::function<void()>> jobs;
    std::vector<std::thread> threads;
    std::atomic<int> busy{0};  // readers at a job
    bool stopping = false;
    int wanted = -1;  // -1 until sized
    bool started = false;
    Pool()
    {
        pthread_mutexattr_t a;
        ::pthread_mutexattr_init(&a);
        ::pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ADAPTIVE_NP);
        ::pthread_mutex_init(&lock, &a);
        ::pthread_mutexattr_destroy(&a);
        ::sem_init(&waiting, 0, 0);
    }
};

// Never destroyed: the threads sleep on it until the process ends.
Pool &pool = *new Pool;

struct Hold {
    Hold() { ::pthread_mutex_lock(&pool.lock); }
    ~Hold() { ::pthread_mutex_unlock(&pool.lock); }
};

void reader()
{
    for (;;) {
        while (::sem_wait(&pool.waiting) != 0) {
        }  // EINTR
        std::function<void()> job;
        {
            Hold hold;
            if (pool.stopping)
                return;
            job = std::move(pool.jobs.front());
            pool.jobs.pop_front();
            pool.busy++;
        }
        try {
            job();
        } catch (...) {
            // No memory for this job, say: it is dropped, and the program
            // reads for itself what it needs.
        }
        job = nullptr;
        pool.busy--;
    }
}

// ZORNIK_READERS: a number from 0 to OVERRIDE_MAX, else -1 (with a warning
// for a value that is none).
int readers_asked()
{
    const char *value = std::getenv("ZORNIK_READERS");
    if (value == nullptr)
        return -1;
    char *end = nullptr;
    long n = std::strtol(value, &end, 10);
    if (value[0] == 0 || *end != 0 || n < 0 || n > OVERRIDE_MAX) {
        warn(std::string("ZORNIK_READERS is not a number from 0 to ") +
             std::to_string(OVERRIDE_MAX) + ": \"" + value +
             "\"; the readers are sized from the CPUs");
        return -1;
    }
    return (int)n;
}

// Starts the threads; the caller holds pool.lock. They take no signal:
// those stay with the program's thread.
void start()
{
    pool.started = true;
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &before);
    for (int i = 0; i < pool.wanted; i++) {
        try {
            pool.threads.emplace_back(reader);
        } catch (...) {
            break;  // fewer threads, or none
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pool.wanted = (int)pool.threads.size();
}

}  // namespace

int readers_count()
{
    if (pool.wanted < 0) {
        int asked = readers_asked();
        if (asked >= 0) {
            pool.wanted = asked;
        } else {
            int cpus = cpus_usable();
            pool.wanted = cpus < BREAK_EVEN ? 0 : std::min(cpus, READERS_MAX);
        }
    }
    return pool.wanted;
}

bool readers_post(std::function<void()> job)
{
    if (readers_count() == 0)
        return false;
    {
        Hold hold;
        if (!pool.started)
            start();
        if (pool.threads.empty() || pool.jobs.size() >= QUEUE_MAX)
            return false;
        pool.jobs.push_back(std::move(job));
    }
    ::sem_post(&pool.waiting);
    return true;
}

void set_readers(int n)
{
    {
        Hold hold;
        pool.stopping = true;
    }
    for (size_t i = 0; i < pool.threads.size(); i++)
        ::sem_post(&pool.waiting);
    for (std::thread &t : pool.threads)
        t.join();
    Hold hold;
    while (::sem_trywait(&pool.waiting) == 0) {
    }
    pool.threads.clear();
    pool.jobs.clear();
    pool.stopping = false;
    pool.started = false;
    pool.wanted = n;
}

void readers_idle()
{
    for (;;) {
        {
            Hold hold;
            if (pool.jobs.empty() && pool.busy.load() == 0)
                return;
        }
        std::this_thread::yield();
    }
}

}  // namespace host
}  // namespace dos
