// Shared internals of the Linux drive layer: the drive table, DOS names of
// host entries, cached directory listings and path resolution. Every host
// operation goes through directory descriptors opened one component at a
// time without following links, so nothing outside a drive's root can be
// reached.
#ifndef ZORNIK_PLATFORM_LINUX_HOST_H
#define ZORNIK_PLATFORM_LINUX_HOST_H

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dos {
namespace host {

// ---- names ----------------------------------------------------------------
bool dos_valid_char(unsigned char c);
// True when name is already a DOS 8.3 name (any case) that reaches no device.
bool dos_clean(const std::string &name);
// The DOS name under which a host entry is seen.
std::string dos_name(const std::string &host_name);
// Upper-cases a to z only.
std::string dos_upper(const std::string &s);

// ---- directory descriptors and listings ------------------------------------
struct Fd {
    int fd;
    uint64_t mount;  // the mount it stands on; 0 where the kernel does not tell
    dev_t dev;
    ino_t ino;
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
// directory is opened, descriptors_to_spare whether a reader may open one.
int descriptors_limit();
bool descriptors_full();
bool descriptors_to_spare();

// ---- statuses ------------------------------------------------------------------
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
// The entry seen as st is deleted: its view goes.
void mode_forget(const struct stat &st);
void modes_forget_all();
// True when both stand on one mount (the one file system of a drive).
bool same_mount(const Fd &a, const Fd &b);
bool same_mount(const Fd &dir, int fd);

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

// An entry's status as a reader thread took it right after listing the
// directory (see ahead_take).
struct Early {
    int err;  // 0, or the errno of a failed entry_stat
    unsigned long noted;
    long long when;
    struct stat st;
};
typedef std::vector<Early> Earlies;

// One directory of a drive, open and listed. key is the host path below the
// root ("" for the root, "a/b" below it).
struct Dir {
    int drive;
    std::string key;
    std::vector<std::string> host;  // components of key
    std::vector<std::string> dos;   // their DOS names
    std::shared_ptr<Fd> fd;
    std::shared_ptr<Entries> entries;  // sorted by DOS name, then host name
    bool twins;       // two entries share one DOS name: the directory is refused
    bool unsearched;  // listed by a lookup or checked by chdir; the next search may take it as is
    Stamp stamp;      // when the listing was taken
    unsigned long listed_in;  // the call into the layer that took it
    std::shared_ptr<Earlies> early;  // statuses read with the listing, or 0
    unsigned long used;
};

// The directory of drive at the host components, listed; 0 when it cannot
// be opened or listed (errno tells why). The result stays valid until the
// next call into the cache.
Dir *dir_get(int drive, const std::vector<std::string> &host,
             const std::vector<std::string> &dos);
// Reads the directory again.
bool dir_relist(Dir *d);
// Lists the directory open at dirfd: its entries sorted, and whether two of
// them share a DOS name; stamp tells when. Safe from any thread.
bool read_listing(int dirfd, std::shared_ptr<Entries> &out, bool &twins, Stamp &stamp);
// True when d is on the disk as its listing says: listed in this call into
// the layer, or one status of the directory unchanged since it was.
bool dir_current(const Dir *d);
// True when d is still the directory that its path names from the drive's
// root: a descriptor follows a directory that another process moves, out of
// the drive too. Otherwise false, with errno ENOENT when d was removed (its
// entries are gone with it) or ESTALE, and a warning, when it has moved.
// Costs a walk of the path; every change in a directory asks it first.
bool dir_reached(const Dir *d);
// True when the directory at key (host path below the root) is cached.
bool dir_cached(int drive, const std::string &key);
// The entry whose DOS name is name, or 0. A directory with twins finds
// nothing.
Entry *dir_find(Dir *d, const std::string &name);
// Records that this process created a file in d.
void dir_added(Dir *d, const std::string &host_name);
// The entry e of d went by itself (another process deleted or moved it):
// lookups no longer find it, and a directory's cached listing goes.
void dir_vanished(Dir *d, Entry *e);
// Forgets every cached directory at or below key on drive.
void dir_forget(int drive, const std::string &key);
void dir_forget_all();
// The DOS path of a directory ("C:\" or "C:\A\B") for messages.
std::string dir_dos_path(int drive, const std::vector<std::string> &dos);

// ---- statuses and listings, read ahead of a search -------------------------
struct Ahead;
// Readers for the listing of the directory at key on drive, open at fd, or 0
// when it is too small to be worth them (or no threads can be had).
std::shared_ptr<Ahead> ahead_start(int drive, const std::string &key, const std::shared_ptr<Fd> &fd,
                                   const std::shared_ptr<Entries> &entries,
                                   const std::shared_ptr<Earlies> &early);
// The search has delivered entry k: the next subdirectories after it are
// listed ahead, as the walks enter them next.
void ahead_delivered(Ahead *a, size_t k);
// A listing of the directory at key that a reader took a moment ago, with
// no change by this process since it was asked for; false when there is none.
bool ahead_take(int drive, const std::string &key, std::shared_ptr<Fd> &fd,
                std::shared_ptr<Entries> &entries, bool &twins, std::shared_ptr<Earlies> &early,
                Stamp &stamp);
// This process changed the directory at host components on drive, and in
// it the entry named entry (when not empty): listings of the directory and
// statuses of the entry read ahead before are not used.
void note_change(int drive, const std::vector<std::string> &host, const std::string &entry);
// The drive table or the whole cache is dropped: nothing read ahead before
// is used.
void ahead_forget();
// Lets go of the listings read ahead and not yet taken, which hold
// descriptors.
void ahead_release();
// The status of entry k (e) of the listing, as entry_stat in dir gives it:
// 0, or -1 with errno. Reads it itself when a is 0 or no fresh status is at
// hand.
int entry_status(Ahead *a, const Fd &dir, const Entry &e, size_t k, struct stat &st);
// The mode of host in the directory open as dir when a search delivered that
// entry a moment ago and this process has not changed it since.
bool delivered_mode(const Fd *dir, const std::string &host, mode_t &mode);
// The same entry's device and inode.
bool delivered_identity(const Fd *dir, const std::string &host, dev_t &dev, ino_t &ino);

// ---- drives ------------------------------------------------------------------
struct Drive {
    bool present;  // can be made current
    bool medium;   // has a host directory behind it
    std::string root;
    std::shared_ptr<Fd> root_fd;
    std::vector<std::string> cwd_host;
    std::vector<std::string> cwd_dos;
};

void ensure();  // configures from the environment on first use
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
    Dir *parent;         // that directory, or 0 for the root itself
    Entry *entry;        // the entry, 0 when missing or for the root
    std::string name;    // its DOS name as asked for, upper-cased
    bool clamped;        // the path tried to climb above the root
};

// Resolves path to the entry it names. Fails (false) when a directory on the
// way is missing, is not a directory, cannot be listed or holds twins, or the
// drive has no medium. A missing last entry is not a failure: entry is 0.
bool resolve(const char *path, Resolved &out);
// Resolves path to a directory; host and dos then name the directory itself.
bool resolve_dir(const char *path, Resolved &out);

// ---- streams and console (process end) --------------------------------------
void streams_flush_all(bool closing);
// Ends every search still open (a test's reset).
void searches_forget_all();
void streams_emergency_flush();
void console_flush();
void console_emergency();

// ---- failures and the run's own output ----------------------------------------
// Reasons of this layer's own, given in errno like the host's; beyond every
// host errno value.
const int E_TWINS = 0x5A01;       // host names meet as one DOS name
const int E_NOT_FILE = 0x5A02;    // the entry is no regular file
const int E_LINKED = 0x5A03;      // the file has another hard link
const int E_STDOUT = 0x5A04;      // the file is this run's standard output
const int E_STDERR = 0x5A05;      // ... or its standard error
// The text for an errno value, the host's or one of the above.
std::string reason(int err);
// E_STDOUT or E_STDERR when the entry of device dev and inode ino is the
// regular file that standard output or standard error writes to, else 0.
int output_of(dev_t dev, ino_t ino);

// After a failed host call on the program's thread: when errno tells a
// failure of the program's own (no descriptor or no memory left), not of
// the path, the run ends as a fatal error ends it; a lookup must never take
// such a failure for a missing entry. Does nothing on other threads.
void fatal_if_own();
// Ends the run as the core's memory error ends it.
[[noreturn]] void out_of_memory();
// Holds back memory for the fatal path again (a test's reset).
void memory_rearm();
bool on_program_thread();

// A stopping signal came while a buffer was being changed: it ends the run
// at the end of that stretch, and a write that waits gives up.
bool signal_pending();
// Signals wait while a buffer is being changed; this marks such a stretch.
struct Critical {
    Critical();
    ~Critical();
};

}  // namespace host
}  // namespace dos

#endif
