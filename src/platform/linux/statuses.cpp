// The statuses of a listing's entries as one search takes them: one record
// per entry, read ahead by a reader thread or by the search itself, and kept
// for the deletions that follow. They count for that search only, and an
// entry's no longer once this process has changed it.
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <climits>

#include "platform/linux/host.h"

namespace dos {
namespace host {

namespace {

// A status record goes from UNREAD to TAKEN by whoever reads it, then to
// READ. Only its taker writes it; only a READ record is read. A change by
// this process puts a READ record back to UNREAD, and makes a TAKEN one
// (a reader's call under way) STALE for good.
enum : unsigned char { UNREAD, TAKEN, READ, STALE };

}  // namespace

// What a search, a deletion and the run's own output ask of an entry's
// status, in a record small enough that handing it from a reader to the
// program moves little memory between the cores.
struct Known {
    std::atomic<unsigned char> state{UNREAD};
    int err;  // 0, or the errno of a failed entry_stat
    mode_t mode;
    unsigned nlink;
    dev_t dev;
    ino_t ino;
    off_t size;
    time_t mtime;

    void keep(const struct stat &st)
    {
        mode = st.st_mode;
        nlink = st.st_nlink > UINT_MAX ? UINT_MAX : (unsigned)st.st_nlink;
        dev = st.st_dev;
        ino = st.st_ino;
        size = st.st_size;
        mtime = st.st_mtime;
    }
    void give(struct stat &st) const
    {
        st = {};
        st.st_mode = mode;
        st.st_nlink = nlink;
        st.st_dev = dev;
        st.st_ino = ino;
        st.st_size = size;
        st.st_mtim.tv_sec = mtime;
    }
};

namespace {

// The outcomes that a search acts on. Any other failure (no memory, say) the
// program meets for itself.
bool keeps(int rc, int err)
{
    return rc == 0 || err == ENOENT || err == EXDEV;
}

}  // namespace

Statuses::Statuses() = default;
Statuses::~Statuses() = default;

std::shared_ptr<Statuses> statuses_new(const std::shared_ptr<Listing> &l,
                                       const std::shared_ptr<Fd> &dir)
{
    auto s = std::make_shared<Statuses>();
    s->listing = l;
    s->dir = dir;
    s->known.reset(new Known[l->entries.size()]);
    return s;
}

void status_read_ahead(Statuses &s, size_t k)
{
    Known &r = s.known[k];
    unsigned char expected = UNREAD;
    if (!s.live.load(std::memory_order_acquire) || k < s.reached.load(std::memory_order_relaxed) ||
        !r.state.compare_exchange_strong(expected, TAKEN, std::memory_order_acq_rel))
        return;
    struct stat st;
    int rc = entry_stat(*s.dir, s.listing->entries[k].host.c_str(), st);
    int err = rc == 0 ? 0 : errno;
    expected = TAKEN;
    if (!keeps(rc, err)) {
        r.state.compare_exchange_strong(expected, UNREAD, std::memory_order_acq_rel);
        return;
    }
    r.keep(st);
    r.err = err;
    r.state.compare_exchange_strong(expected, READ, std::memory_order_acq_rel);
}

int status_of(Statuses &s, size_t k, struct stat &st)
{
    const char *name = s.listing->entries[k].host.c_str();
    Known &r = s.known[k];
    unsigned char state = r.state.load(std::memory_order_acquire);
    if (!s.live.load(std::memory_order_acquire))
        return entry_stat(*s.dir, name, st);
    if (state == READ) {
        if (r.err != 0) {
            errno = r.err;
            return -1;
        }
        r.give(st);
        return 0;
    }
    if (state != UNREAD ||
        !r.state.compare_exchange_strong(state, TAKEN, std::memory_order_acq_rel))
        return entry_stat(*s.dir, name, st);  // a reader is at it: no waiting
    // The search has caught up with the readers: they skip what it passed.
    // (Only then: a word that the search wrote at every entry would go
    // back and forth between the cores.)
    s.reached.store(k + 1, std::memory_order_relaxed);
    int rc = entry_stat(*s.dir, name, st);
    int err = rc == 0 ? 0 : errno;
    if (!keeps(rc, err)) {
        r.state.store(UNREAD, std::memory_order_release);
    } else {
        r.keep(st);
        r.err = err;
        r.state.store(READ, std::memory_order_release);
    }
    errno = err;
    return rc;
}

void status_changed(Statuses &s, size_t k)
{
    std::atomic<unsigned char> &state = s.known[k].state;
    unsigned char now = state.load(std::memory_order_acquire);
    for (;;) {
        unsigned char to = now == READ    ? (unsigned char)UNREAD
                           : now == TAKEN ? (unsigned char)STALE
                                          : now;
        if (to == now || state.compare_exchange_weak(now, to, std::memory_order_acq_rel))
            return;
    }
}

}  // namespace host
}  // namespace dos
