// Shared internals of the Linux drive layer: the drive table, DOS names of
// host entries, cached directory listings and path resolution. Every host
// operation goes through directory descriptors opened one component at a
// time without following links, so nothing outside a drive's root can be
// reached.
#ifndef ZORNIK_PLATFORM_LINUX_HOST_H
#define ZORNIK_PLATFORM_LINUX_HOST_H

#include <sys/stat.h>

#include "platform/disk.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace dos {
namespace host {

// ---- the cache rule ----------------------------------------------------------
// What the layer keeps between calls, and the one count or event that ends
// each. The directory cache (directory.cpp): each directory's descriptor
// and listing, trusted in the call that took it and after that while one
// status shows the directory's change time as it was (dir_current; every
// search asks, dir_search_start); dir_generation counts its changes
// (dir_changed: a listing taken, an entry added or deleted or its mode
// changed by this process, a directory dropped), and a directory goes as
// the least recently used one (drop_oldest), when it is seen gone
// (dir_forget, dir_removed) or when its drive is mapped anew. Its kept
// listings (directory.cpp): a searched listing of a directory that left the
// cache, taken back once where the next opening's status shows the same
// change time, and gone either way then. The last path resolved (paths.cpp):
// while dir_generation stays. The directories that lookups looked in
// (paths.cpp) and a drive's mount table (mounts.cpp): until the drive is
// mapped anew. A drive mapped anew (dir_forget of its root, dir_forget_all)
// ends all of these. A search slot (search.cpp): its own listing, from
// findfirst to its last findnext (the oldest past SLOTS_MAX); deletions show
// in it as gone marks. The modes view (modes.cpp): a file's entry goes when
// the file is deleted (mode_forget), all with the drive table. A stream's
// buffer (../stream.cpp): written out by a flush (a full buffer, fflush, fseek,
// fclose, the process end); read, it holds until a seek beyond it. Kept for
// the process: each group's users (trust.cpp), what standard output,
// standard error and the host log are (console.cpp), the descriptor limit
// (descriptors.cpp), the last time converted (search.cpp).

// ---- names ----------------------------------------------------------------
bool dos_valid_char(unsigned char c);
// True when name is already a DOS 8.3 name (any case) that reaches no device.
bool dos_clean(const std::string &name);
// The DOS name under which a host entry is seen.
std::string dos_name(const std::string &host_name);
// The same for the size bytes at host, written to out (DOS_NAME_MAX bytes
// of room, no 0 after them); its length.
const size_t DOS_NAME_MAX = 12;
size_t dos_name_to(const char *host, size_t size, char *out);
// Upper-cases a to z only.
std::string dos_upper(const std::string &s);
// The same, in place.
void dos_upper_in(std::string &s);
// Whether u is s as dos_upper gives it.
bool dos_is_upper(const std::string &u, const std::string &s);

// ---- directory descriptors (descriptors.cpp) --------------------------------
struct Fd {
    int fd;
    uint64_t mount;  // the mount it stands on; 0 where the kernel does not tell
    dev_t dev;
    ino_t ino;
    mode_t mode;  // with its owner and group: a walk judges what it enters by them
    uid_t uid;
    gid_t gid;
    struct timespec ctime;  // when it was opened: the status-change time
    // Takes f over (closed with the object) and notes where it stands.
    explicit Fd(int f);
    // The same for an object made before its descriptor was opened, so
    // that memory running out can never lose an open descriptor.
    void adopt(int f);
    ~Fd();
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

// The process's limit of open descriptors, as getrlimit gives it at the
// first call. The layer keeps its directory descriptors well inside it:
// descriptors_full says when the cache must give some back before another
// directory is opened.
int descriptors_limit();
bool descriptors_full();
// True when the layer may hold that many directory descriptors at once
// beside those it keeps free for the rest; otherwise the number that the
// process would need is noted, and fatal_if_own names it for EMFILE.
bool descriptors_fit(size_t directories);
// The number noted, 0 when none; taking it clears it.
int descriptors_short();

// ---- statuses (entry_stat.cpp), modes (modes.cpp) -----------------------------
// The status of name in the directory open as dir, without following a link:
// 0, or -1 with errno. An entry on another mount than dir is not part of the
// drive: it fails with EXDEV.
int entry_stat(const Fd &dir, const char *name, struct stat &st);
// Whether the layer shows the entry read-only: by its owner-write bit, or
// for a file with more than one link as mode_set last left it in the view.
bool mode_read_only(const struct stat &st);
// Makes the entry name of dir, seen as seen, writable or read-only, through
// a descriptor of the entry itself; fails (ESTALE) when the name now holds
// another entry. A file with more than one link changes in the view only.
int mode_set(const Fd &dir, const char *name, const struct stat &seen, bool writable);
// Deletes name in the directory open as parent_fd (unlinkat with flags). DOS
// deletes entries of a read-only directory; a host directory without its
// owner-write bit refuses that, so when this process owns it, it lends the
// directory the bit for the one deletion.
int remove_in(int parent_fd, const char *name, int flags);
// The entry seen as st is deleted: its view goes.
void mode_forget(const struct stat &st);
void modes_forget_all();
// True when both stand on one mount (the one file system of a drive).
bool same_mount(const Fd &a, const Fd &b);
bool same_mount(const Fd &dir, int fd);

// ---- mount points (mounts.cpp) ----------------------------------------------
// Whether a mount point may stand at the entry host of the directory at
// key dir of drive: the drive's mount points are read once from the
// kernel's table (/proc/self/mountinfo); where it cannot be read, any entry
// may be one.
bool mount_point_may_be(int drive, const std::string &dir, const std::string &host);
// False when the drive has no mount point inside it at all, as far as the
// table tells: no entry of it needs mount_point_may_be.
bool mount_points_may_be(int drive);
// The drive's mount points as keys (host paths below its root), into
// keys; false where the table could not be read (any entry may be one).
bool mount_points_inside(int drive, std::set<std::string> &keys);
// Forgets what was read of drive's mount points (all of them for -1).
void mounts_forget(int drive);

// ---- listings and the directory cache (directory.cpp) ------------------------
enum EntryType : unsigned char { ENTRY_FILE, ENTRY_DIR, ENTRY_LINK };

struct Entry {
    std::string host;
    std::string dos;
    EntryType type;
    bool gone;  // deleted by this process since the listing was taken
};
typedef std::vector<Entry> Entries;

// When a listing was taken: the directory's status-change time just
// before it was read, and whether a change may have come within the same
// tick of the clock and so not show in that time.
struct Stamp {
    bool valid = false;
    bool racy = false;
    struct timespec ctime = {0, 0};
};

// One reading of a directory: its entries sorted by DOS name, then host
// name. Only the gone marks change once it is read.
struct Listing {
    Entries entries;
    bool twins = false;  // two entries share one DOS name
    Stamp stamp;
};

// One directory of a drive, open and listed. key is the host path below the
// root ("" for the root, "a/b" below it). Only directory.cpp's functions
// change it; the rest of the layer reads it.
struct Dir {
    int drive;
    std::string key;
    std::vector<std::string> host;  // components of key
    std::vector<std::string> dos;   // their DOS names
    std::shared_ptr<Fd> fd;
    std::shared_ptr<Listing> listing;
    bool unsearched;  // listed by a lookup or entered by chdir; the next search may take it
    bool unchecked;   // entered by chdir unchecked: the search that takes it checks it first
    bool searched;    // a search took this listing
    bool keepable;    // ... with no file open: /C's first pass, which comes back for it
    bool looked_in;   // a lookup looked for an entry in it (noted in paths.cpp)
    unsigned long listed_in;  // the call into the layer that took it
    unsigned long opened_in;  // ... that opened fd; 0 for the root, opened with the drive
    unsigned long used;
};

// The directory of drive at the host components (key: the same joined by
// "/", when the caller has it), listed; 0 when it cannot be opened or
// listed (errno tells why). The result stays valid until the
// next call into the cache. With entering, a walk goes into it (the last
// directory of a path it resolves): a listing read ahead may serve, and
// the threads that read ahead go on from it.
Dir *dir_get(int drive, const std::vector<std::string> &host, const std::vector<std::string> &dos,
             const std::string *key = nullptr, bool entering = false);
// Reads the directory again. A directory removed meanwhile goes from the
// cache (and d with it).
bool dir_relist(Dir *d);
// A search of d starts and takes its listing: one that a lookup took a
// moment ago serves it, one that chdir entered once checked on the disk;
// any other is read anew. False when it cannot be (dir_relist).
bool dir_search_start(Dir *d);
// chdir enters d: the search that follows takes its listing, checked on
// the disk first (and read anew when it changed); false when d went.
bool dir_enter(Dir *d);
// A lookup looked for an entry in d (paths.cpp notes its place).
void dir_looked_in(Dir *d);
// Opens the directory name of the directory open as at, without following
// a link, into fd (made beforehand, so that memory running out never loses
// the descriptor), and lists it into out, stamped by the status of that
// opening. With kept_place (dir_place of the directory), a listing kept for
// it serves instead when that status shows it unchanged. False with errno
// when it cannot be opened or listed, or E_MOUNTED (fd open) when it stands
// on another mount than at.
// With read and at_key (the key of at), a listing read ahead may serve,
// and *read says whether the listing was read here.
bool open_listed(const Fd &at, const std::string &name, Fd &fd, Listing &out,
                 const std::string *kept_place = nullptr, bool *read = nullptr,
                 const std::string *at_key = nullptr);
// Lists the directory open at dirfd, from its start: its entries sorted, and
// whether two of them share a DOS name; the stamp tells when. With opened,
// the descriptor was opened just now at that status-change time, which
// stamps the listing without another status. An entry whose type the
// listing does not give costs a status.
bool read_listing(int dirfd, Listing &out, const struct timespec *opened = nullptr);
// The same in two steps, for a listing read on one thread and used on
// another: read_names reads the directory's names, their DOS names and
// types into scratch, sorted, with the stamp; listing_of_names makes the
// listing of them. Without opened and with fresh, the descriptor was just
// opened and no status is taken: the stamp stays unset, and the time the
// reading began and the inodes of "." and ".." (0 where the listing gives
// none) tell a reader of the names which directory they are of, and when.
struct ListedName {
    uint64_t prefix;  // the DOS name's first eight bytes, for the sort
    size_t at;        // the host name in names
    uint16_t size;
    unsigned char type;
    unsigned char dos_size;
    char dos[DOS_NAME_MAX];
};
struct ListingScratch {
    std::string names;
    std::vector<ListedName> listed;
    Stamp stamp;
    struct timespec began = {0, 0}, began_steady = {0, 0};  // by the clock, and by CLOCK_MONOTONIC
    uint64_t self_ino = 0, parent_ino = 0;
};
bool read_names(int dirfd, const struct timespec *opened, ListingScratch &scratch,
                bool fresh = false);
// Whether a listing read after began, of a directory whose last change (the
// status-change time) came at ctime, shows every change made up to now:
// false where the change may have come within a tick of the reading.
bool read_after(const struct timespec &ctime, const struct timespec &began);
void listing_of_names(ListingScratch &scratch, Listing &out);
// True when d is on the disk as its listing says: listed in this call into
// the layer, or one status of the directory unchanged since it was.
bool dir_current(const Dir *d);
// True when d is still the directory that its path names from the drive's
// root: a descriptor follows a directory that another process moves, out of
// the drive too. Otherwise false, with errno ENOENT when d was removed (its
// entries are gone with it) or ESTALE, and a warning, when it has moved.
// Costs a walk of the path; every change in a directory asks it first.
bool dir_reached(const Dir *d);
// The cached directory at key (host path below the root), or 0.
Dir *dir_cached(int drive, const std::string &key);
// The key of the entry host in the directory at key dir.
std::string dir_child_key(const std::string &dir, const std::string &host);
// A directory of any drive in one string: the drive's letter, then its key.
std::string dir_place(int drive, const std::string &key);
// The cached directory that holds d, or 0 (for the root too).
Dir *dir_parent(const Dir *d);
// Counts the changes of the cache and of its listings: a directory that a
// path led to before leads there still while the count stays.
unsigned long dir_generation();
// This process changed the cache or a listing (a mode, an entry added or
// deleted, a directory dropped): the count goes up.
void dir_changed();
// The entry whose DOS name is name, or 0; of twins, the first in host-name
// order.
Entry *dir_find(Dir *d, const std::string &name);
// True when another entry of d's listing, still there, has e's DOS name.
bool dir_has_twin(const Dir *d, const Entry *e);
// Records that this process created a file in d.
void dir_added(Dir *d, const std::string &host_name);
// This process deleted the entry e of a listing: lookups no longer find it.
void dir_deleted(Entry *e);
// The entry e of d went by itself (another process deleted or moved it):
// lookups no longer find it, and a directory's cached listing goes.
void dir_vanished(Dir *d, Entry *e);
// d itself went by itself: its entry in its parent goes, and d with it.
void dir_removed(Dir *d);
// Forgets every cached directory at or below key on drive.
void dir_forget(int drive, const std::string &key);
void dir_forget_all();
// The DOS path of a directory ("C:\" or "C:\A\B") for messages.
std::string dir_dos_path(int drive, const std::vector<std::string> &dos);
// Host names may hold any byte; messages show the unprintable ones as \xHH.
std::string printable(const std::string &s);

// ---- the entry a search delivered (search.cpp) ----------------------------------
struct Delivered {
    int drive;
    // The directory searched, as the search keeps it (valid while the
    // search lives): its components, its key and its DOS path.
    const std::vector<std::string> *host;
    const std::vector<std::string> *dos;
    const std::string *key;
    const std::string *dos_path;
    std::shared_ptr<Listing> listing;  // the search's own
    std::shared_ptr<Fd> dir;           // where the listing was read
    size_t index;                      // the entry's place in listing
};
// The entry that search blk delivered last; false when blk holds no search
// or its last entry was a dot entry.
bool search_delivered(const ffblk *blk, Delivered &out);
// The host names of the entries that meet as one DOS name, the last time
// twin() found some: for the failure line that follows.
extern std::string &twins_named;

// ---- drives ------------------------------------------------------------------
struct Drive {
    bool present;   // can be made current
    bool medium;    // has a host directory behind it
    bool from_cwd;  // C: as the directory the program started in, no variable naming it
    std::string root;
    std::shared_ptr<Fd> root_fd;
    std::vector<std::string> cwd_host;
    std::vector<std::string> cwd_dos;
    std::string cwd_text;  // its DOS path once chdir has set it; empty for the root
};

void ensure();  // configures from the environment on first use
// Within one call that changes many entries: lets a test change the tree
// before each change, as it may before each call.
void step_within_call();
// Counts the calls into the layer (each begins with ensure).
unsigned long call_number();
Drive &drive_at(int n);
int current_drive();
void set_current_drive(int n);
void warn(const std::string &line);
// Lets go of every drive this process locked (a test's reset).
void locks_release_all();

// ---- paths -------------------------------------------------------------------
struct Resolved {
    int drive;
    std::vector<std::string> host;  // the directory that holds the entry
    std::vector<std::string> dos;
    Dir *parent;       // that directory, or 0 for the root itself
    Entry *entry;      // the entry, 0 when missing or for the root
    std::string name;  // its DOS name as asked for, upper-cased
    bool clamped;      // the path tried to climb above the root
};

// Resolves path to the entry it names. Fails (false) when a directory on the
// way is missing, is not a directory or cannot be listed, or the
// drive has no medium. A missing last entry is not a failure: entry is 0.
bool resolve(const char *path, Resolved &out);
// Resolves path to a directory; host and dos then name the directory itself.
bool resolve_dir(const char *path, Resolved &out);
// Whether a lookup of this run looked for an entry in the directory at key
// (host path below the root) of drive; the root's own entries do not count.
bool looked_up_in(int drive, const std::string &key);
// Forgets which directories lookups looked in (a drive mapped anew).
void lookups_forget();
// Whether path names an entry through any of the directories on the way
// that share a DOS name with another (resolve takes the first of them).
bool exists_through_twins(const char *path);
// Whether r's entry, or a directory on its way, shares its DOS name with
// another entry.
bool reached_through_twins(const Resolved &r);

// ---- full writes and the process end ----------------------------------------
// Every write that must put all its bytes out is write_all's (write_all.cpp),
// under one policy: a write interrupted by a signal, or that wrote only part,
// goes on with the rest; one that writes nothing or fails gives up, false,
// with errno (ENOSPC where it wrote nothing and gave no reason). A stopping
// signal that comes while a write waits (a stretch that signals wait for,
// Critical) is for the run to end at once: the console's text, the least
// of what a stopped run leaves, gives up (UNTIL_STOPPED: EINTR) once the
// signal is pending, and the process end follows; the run's own files (the
// streams, the host log) and the lines on standard error are written to
// the end (TO_THE_END). Safe in a signal handler; there the console's
// descriptor waits for nothing, and its text goes to the end of the room
// it has.
enum Waiting { TO_THE_END, UNTIL_STOPPED };
bool write_all(int fd, const void *data, size_t size, Waiting waiting);
// The layer's state lives as long as the process: every object that holds
// state between calls into the layer is allocated with *new and never
// destroyed ("never destroyed: host.h" where one is made). The process end
// (exit's flush, the console's last text, the host log's last line) runs
// after static destructors, and a stopping signal's handler may come while
// they run: nothing it reaches may be gone. The memory goes with the
// process, and the exit spends no time taking caches apart.

// Ends every search still open (a test's reset).
void searches_forget_all();
void console_flush();
void console_emergency();

// ---- failures and the run's own output ----------------------------------------
// Reasons of this layer's own, given in errno like the host's; beyond every
// host errno value.
const int E_TWINS = 0x5A01;     // host names meet as one DOS name
const int E_NOT_FILE = 0x5A02;  // the entry is no regular file
const int E_LINKED = 0x5A03;    // the file has another hard link
const int E_STDOUT = 0x5A04;    // the file is this run's standard output
const int E_STDERR = 0x5A05;    // ... or its standard error
// The run's own files (ownfiles.cpp): an archive that another user could
// have put there or changed, and an earlier archive whose name could not go.
const int E_UNTRUSTED_TYPE = 0x5A06;   // no regular file stands at the name
const int E_UNTRUSTED_OWNER = 0x5A07;  // it belongs to another user than the run's and root
const int E_GROUP_WRITABLE = 0x5A08;   // its group may write it
const int E_OTHERS_WRITABLE = 0x5A09;  // every user may write it
const int E_IN_FORCE = 0x5A0A;         // the earlier archive stays: its name could not go
// What the last refusal above tells of its file: the host path, the owner,
// and for E_IN_FORCE the host's reason why the name stayed.
struct Refusal {
    std::string path;
    uid_t owner = 0;
    int cause = 0;
};
Refusal &refusal();
// 0 when st, the status of the file at host path, is one the run may take
// for its own: a regular file of the user it runs as or of root, that no
// other user may write. Else the reason above, with refusal() set.
int trust_of(const struct stat &st, const std::string &path);
// A directory that others may change (trust.cpp): any user may write to it,
const int E_OTHERS_WRITE = 0x5A0B;
const int E_GROUP_WRITE = 0x5A0C;  // ... a group with other users than its owner,
const int E_OWNER = 0x5A0D;        // ... or it belongs to another user than this one or root.
const int E_ACL_WRITE = 0x5A0F;    // ... or its access ACL lets named users or groups write it.
// The last directory that trusted refused: its host path, and the group or
// the owner that may change it, by name and number.
struct Untrusted {
    std::string host;
    std::string who;
};
const Untrusted &untrusted();
const int E_MOUNTED = 0x5A0E;  // another file system is mounted there
// The text for an errno value, the host's or one of the above.
std::string reason(int err);
// E_STDOUT or E_STDERR when the entry of device dev and inode ino is the
// regular file that standard output or standard error writes to, else 0.
int output_of(dev_t dev, ino_t ino);
// Whether the entry name of the directory of device dev and inode ino may
// be a file that output_of names, as the files' paths at the start of the
// run tell (a status of the entry then says whether it is): false spares
// that status. A file of several names at the start may be any entry.
bool output_may_be(dev_t dev, ino_t ino, const std::string &name);
// True when standard output or standard error writes to a regular file, so
// that output_of can say yes.
bool outputs_to_files();

// After a failed host call: when errno tells a failure of the program's
// own (no descriptor or no memory left), not of the path, the run ends as a
// fatal error ends it; a lookup must never take such a failure for a
// missing entry.
void fatal_if_own();
// ---- listings read ahead (readahead.cpp) -------------------------------------
// Descriptors that the thread reading ahead may hold at once; the layer's
// budget keeps them free while it runs.
const int AHEAD_FDS = 64;
bool read_ahead_running();
// True on a thread that reads ahead: memory running out there is not the
// run's end (out_of_memory throws std::bad_alloc to the thread).
bool read_ahead_thread();
// The walk has opened and checked fd, the directory name in at, which is
// the directory at at_key of the drive: its listing, read ahead by way of
// that very path and unchanged since, into out; false when there is none
// (the walk reads it itself).
bool read_ahead_take(const Fd &at, const std::string &at_key, const std::string &name, const Fd &fd,
                     Listing &out);
// The walk read the listing of d itself: the threads read ahead from there
// (d's subdirectories, then those after d in its parent, and so on up the
// cached directories), where they pay (readahead.cpp).
void read_ahead_from(const Dir *d);
// Ends the thread, and drops what it read (a test's reset).
void read_ahead_stop();

// Ends the run as the core's memory error ends it.
[[noreturn]] void out_of_memory();
// Holds back memory for the fatal path again (a test's reset).
void memory_rearm();
// The process's effective user, asked of the system once; forgotten by a
// test's reset.
uid_t own_uid();
void own_uid_forget();

// A stopping signal came while a buffer was being changed: it ends the run
// at the end of that stretch, and a write that waits gives up.
bool signal_pending();
// Signals wait while a buffer is being changed; this marks such a stretch.
struct Critical {
    Critical();
    ~Critical();
};
// The same stretch, begun and ended by hand (the streams' hold and
// release).
void critical_enter();
void critical_leave();

}  // namespace host
}  // namespace dos

#endif
