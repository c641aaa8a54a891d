// Reading ahead of a walk: the policy of what the reader threads
// (readers.cpp) take before the program asks. Each entry a search delivers
// costs one status call, and each directory a walk enters one listing.
// While the program handles one entry, the readers take the statuses of the
// next entries of its search (into the search's status records,
// statuses.cpp), and the listings, with their entries' statuses, of the
// next directories that a walk enters: the walks of all three jobs go
// through the tree in the order of its searches, each directory before its
// subdirectories.
//
// One rule makes this safe: nothing read ahead is used once this process
// has changed that directory or entry since it was asked for (dir_changed
// tells). The program never waits for a status (what no reader has
// finished, it reads itself), only for a listing that a reader has begun.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/linux/host.h"

namespace dos {
namespace host {

namespace {

// Entries per piece of status work; entries handed out ahead of a search;
// directories listed ahead of a walk, and how many one job lists; entries
// whose statuses a reader takes right after listing a directory; the
// smallest listing whose statuses are handed out.
const size_t PIECE = 64;
const size_t WINDOW = 16 * PIECE;
const size_t LISTINGS_AHEAD = 8;
const size_t GROUP = 2;
const size_t STATUSES_WITH_LISTING = 256;
const size_t SMALLEST = 12;

// A listing asked of a reader. The reader opens and lists the directory
// (WANTED to LISTING to LISTED), then takes the first statuses of its
// entries; the program may take the listing as soon as it is LISTED. A
// request the program drops is DROPPED, whatever the reader was doing.
enum : int { WANTED, LISTING, LISTED, FAILED, DROPPED };

struct Request {
    std::atomic<int> state{WANTED};
    std::string where;  // dir_place() of the directory
    std::shared_ptr<Fd> parent;
    std::string host;  // the directory's name in parent
    // Set by the reader before LISTED:
    std::shared_ptr<Fd> fd;
    std::shared_ptr<Listing> listing;
    std::shared_ptr<Statuses> statuses;
};

// The requests, at most LISTINGS_AHEAD: the directories the walk enters
// next. The program's thread only.
std::vector<std::shared_ptr<Request>> &requests = *new std::vector<std::shared_ptr<Request>>;

void drop(Request &r)
{
    r.state.store(DROPPED, std::memory_order_release);
}

// The statuses of entries from to to, on a reader's thread: from the last
// to the first, as the search goes the other way, so that the two meet once
// instead of taking turns; until the search has passed them, or the
// request is dropped.
void read_backwards(Statuses &s, size_t from, size_t to, const std::atomic<int> *request)
{
    for (size_t k = to; k-- > from;) {
        if (k < s.reached.load(std::memory_order_relaxed) ||
            (request != nullptr && request->load(std::memory_order_acquire) == DROPPED))
            return;
        status_read_ahead(s, k);
    }
}

// The program waits for a listing that a reader has begun, rather than
// list the directory a second time; a reader that ends one says so here.
std::mutex &listed_lock = *new std::mutex;
std::condition_variable &listed_wake = *new std::condition_variable;

// The reader's listing ends in done (LISTED or FAILED), unless the request
// was dropped meanwhile.
void end_listing(Request &r, int done)
{
    int expected = LISTING;
    r.state.compare_exchange_strong(expected, done, std::memory_order_acq_rel);
    {
        std::lock_guard<std::mutex> hold(listed_lock);
    }
    listed_wake.notify_all();
}

// On a reader's thread.
void list_ahead(const std::shared_ptr<Request> &r)
{
    int expected = WANTED;
    if (!r->state.compare_exchange_strong(expected, LISTING, std::memory_order_acq_rel))
        return;
    // However the reading ends (without memory, say), no one waits on it.
    struct Failing {
        Request &r;
        ~Failing() { end_listing(r, FAILED); }
    } failing{*r};
    auto fd = std::make_shared<Fd>(-1);
    auto listing = std::make_shared<Listing>();
    // The program's own walk needs descriptors more.
    if (!descriptors_to_spare())
        return;
    fd->adopt(
        ::openat(r->parent->fd, r->host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd->fd < 0 || !same_mount(*r->parent, *fd) || !read_listing(fd->fd, *listing))
        return;  // the program meets the failure itself
    std::shared_ptr<Statuses> s = statuses_new(listing, fd);
    size_t n = std::min(listing->entries.size(), STATUSES_WITH_LISTING);
    s->ahead = n;
    r->fd = fd;
    r->listing = listing;
    r->statuses = s;
    end_listing(*r, LISTED);
    if (r->state.load(std::memory_order_acquire) == LISTED)
        read_backwards(*s, 0, n, &r->state);
}

// Up to count directories that a walk enters after d, in its order: d's
// subdirectories, then the next ones after d in its parent, and so on up
// to the root, as the listings cached hold them.
std::vector<std::string> next_directories(Dir *d, size_t count)
{
    std::vector<std::string> keys;
    auto take_after = [&](const Dir *in, size_t from) {
        const Entries &e = in->listing->entries;
        for (size_t i = from; i < e.size() && keys.size() < count; i++)
            if (e[i].type == ENTRY_DIR && !e[i].gone)
                keys.push_back(dir_child_key(in->key, e[i].host));
    };
    if (!d->listing->twins)
        take_after(d, 0);
    for (const Dir *at = d; keys.size() < count;) {
        Dir *parent = dir_parent(at);
        if (parent == nullptr || parent->listing->twins)
            break;
        const Entries &e = parent->listing->entries;
        Entry probe{"", at->dos.back(), ENTRY_DIR, false};
        auto i = std::lower_bound(e.begin(), e.end(), probe,
                                  [](const Entry &x, const Entry &y) { return x.dos < y.dos; });
        for (; i != e.end() && i->dos == probe.dos; ++i)
            if (i->host == at->host.back()) {
                take_after(parent, (size_t)(i - e.begin()) + 1);
                break;
            }
        at = parent;
    }
    return keys;
}

}  // namespace

// What a search hands out: statuses of entries up to next; while the
// search is before retry, it hands out nothing more.
struct Ahead {
    std::shared_ptr<Statuses> statuses;
    size_t next;
    size_t retry;
};

// Statuses of entries from a->next on, up to WINDOW past entry k.
static void hand_out(Ahead &a, size_t k)
{
    if (k < a.retry)
        return;
    size_t n = a.statuses->listing->entries.size();
    while (a.next < n && a.next < k + WINDOW) {
        size_t from = a.next, to = std::min(n, from + PIECE);
        std::shared_ptr<Statuses> s = a.statuses;
        if (!readers_post([s, from, to] { read_backwards(*s, from, to, nullptr); })) {
            a.retry = k + PIECE;  // the queue is full: a piece later
            return;
        }
        a.next = to;
    }
}

std::shared_ptr<Ahead> ahead_search(Dir *d, const std::shared_ptr<Statuses> &s)
{
    if (readers_count() == 0)
        return nullptr;
    // The directories a walk enters next: asked for unless cached or asked
    // for already; every other request is dropped.
    std::vector<std::string> next = next_directories(d, LISTINGS_AHEAD);
    std::vector<std::shared_ptr<Request>> keep, fresh;
    for (const std::string &key : next) {
        std::string where = dir_place(d->drive, key);
        auto old =
            std::find_if(requests.begin(), requests.end(),
                         [&](const std::shared_ptr<Request> &r) { return r->where == where; });
        if (old != requests.end()) {
            keep.push_back(std::move(*old));
            requests.erase(old);
            continue;
        }
        if (dir_cached(d->drive, key) != nullptr)
            continue;
        std::string::size_type slash = key.rfind('/');
        Dir *parent = dir_cached(d->drive, slash == std::string::npos ? "" : key.substr(0, slash));
        if (parent == nullptr)
            continue;
        auto r = std::make_shared<Request>();
        r->where = where;
        r->parent = parent->fd;
        r->host = slash == std::string::npos ? key : key.substr(slash + 1);
        fresh.push_back(r);
    }
    for (auto &r : requests)
        drop(*r);
    // New listings are asked for GROUP at a time, one job for one reader:
    // a reader woken for work then finds several directories to list. Fewer
    // wait for the next search, unless the readers have none of this walk's.
    if (fresh.size() >= GROUP || keep.empty()) {
        for (size_t i = 0; i < fresh.size(); i += GROUP) {
            std::vector<std::shared_ptr<Request>> group(fresh.begin() + i,
                                                        fresh.begin() +
                                                            std::min(fresh.size(), i + GROUP));
            if (!readers_post([group] {
                    for (const std::shared_ptr<Request> &r : group)
                        list_ahead(r);
                }))
                break;
            keep.insert(keep.end(), group.begin(), group.end());
        }
    }
    requests.swap(keep);

    // A small directory is not worth handing out; a listing read ahead
    // comes with its first statuses under way.
    if (s->listing->entries.size() < SMALLEST)
        return nullptr;
    auto a = std::make_shared<Ahead>();
    a->statuses = s;
    a->next = s->ahead;
    a->retry = 0;
    hand_out(*a, 0);
    return a;
}

void ahead_reached(Ahead *a, size_t k)
{
    if (a == nullptr)
        return;
    hand_out(*a, k);
}

bool ahead_take(int drive, const std::string &key, std::shared_ptr<Fd> &fd,
                std::shared_ptr<Listing> &listing, std::shared_ptr<Statuses> &statuses)
{
    std::string where = dir_place(drive, key);
    auto i = std::find_if(requests.begin(), requests.end(),
                          [&](const std::shared_ptr<Request> &r) { return r->where == where; });
    if (i == requests.end())
        return false;
    std::shared_ptr<Request> r = std::move(*i);
    requests.erase(i);
    // A listing under way is waited for; one not begun yet the program
    // takes itself. A listing taken keeps its reader on its first statuses.
    int state = r->state.load(std::memory_order_acquire);
    if (state == LISTING) {
        std::unique_lock<std::mutex> hold(listed_lock);
        listed_wake.wait(hold, [&] { return r->state.load(std::memory_order_acquire) != LISTING; });
        state = r->state.load(std::memory_order_acquire);
    }
    if (state != LISTED) {
        drop(*r);
        return false;
    }
    fd = r->fd;
    listing = r->listing;
    statuses = r->statuses;
    return true;
}

void ahead_changed(int drive, const std::string &key, bool below)
{
    std::string where = dir_place(drive, key);
    for (auto i = requests.begin(); i != requests.end();) {
        const std::string &at = (*i)->where;
        bool hit = at == where ||
                   (below && (key.empty() ? at[0] == where[0]
                                          : at.compare(0, where.size() + 1, where + "/") == 0));
        if (hit) {
            drop(**i);
            i = requests.erase(i);
        } else {
            ++i;
        }
    }
}

void ahead_release()
{
    for (auto &r : requests)
        drop(*r);
    requests.clear();
}

}  // namespace host
}  // namespace dos
