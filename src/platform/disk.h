// Drive, directory and search services, as DOS offers them to a program.
// The core reaches the disk only through these; each platform implements
// them in its own folder. Every call returns 0 on success, nonzero on failure,
// unless its comment says otherwise.
#ifndef ZORNIK_PLATFORM_DISK_H
#define ZORNIK_PLATFORM_DISK_H

namespace dos {

// Attribute bits of a directory entry and of a search mask.
const int FA_RDONLY = 0x01;
const int FA_HIDDEN = 0x02;
const int FA_SYSTEM = 0x04;
const int FA_LABEL = 0x08;
const int FA_DIREC = 0x10;
const int FA_ARCH = 0x20;

// Permission for chmod: with it the entry becomes writable, without it
// read-only.
const int WRITE_PERMISSION = 0x80;

// The search record, laid out as DOS's disk transfer area (43 bytes). A
// search keeps its whole state in ff_reserved, so a copy of a record carries
// on by itself.
struct __attribute__((packed)) ffblk {
    char ff_reserved[21];
    char ff_attrib;
    unsigned short ff_ftime;
    unsigned short ff_fdate;
    int ff_fsize;
    char ff_name[13];
};

// Drive numbers count A: as 0.
int getdisk();
// Makes the drive current if it exists; otherwise the current drive stays.
// Returns the number of drive letters.
int setdisk(int drive);
// Keeps every other run off the drive until this process ends: 0 when this
// process has the drive to itself; nonzero, after a line on standard error
// that says why, when another run holds it, when it cannot be locked, or
// when another drive letter maps its folder, one inside it or one around
// it (a job on one would delete the other's archive and log).
int lockdisk(int drive);
// 1 when the last lockdisk that failed did so because another run holds
// the drive, which a later run may find free; else 0.
int lockbusy();
// letter ('A' to 'Z') is named on the command line, whose drives are the
// offered letters from C: on: 0 when it is one of them and has a drive
// behind it. Otherwise, where the platform maps drives itself, one line on
// standard error that says why it is none and which letters are mapped,
// and 1; a platform that cannot tell returns 0.
int nodrive(int letter, int offered);

// Searches the directory named by pattern's path part (the current
// directory when it has none) for names matching its last part. A search
// of every name ("*.*") with directories and hidden entries in attrib, as
// the walks make, surely gives each entry's name and its directory and
// hidden bits; a platform may leave its read-only bit, time and size empty
// where they would cost a call to the disk per entry. Every other search
// fills every field.
int findfirst(const char *pattern, ffblk *blk, int attrib);
int findnext(ffblk *blk);

int chdir(const char *path);
// The current drive's current directory: "C:\" at the root, "C:\DOS\OLD"
// elsewhere. Returns buf, or 0 when it does not fit in len characters.
char *getcwd(char *buf, int len);
// Mode 0: succeeds when the file or directory exists.
int access(const char *path, int mode);
int chmod(const char *path, int amode);
int unlink(const char *path);
int rmdir(const char *path);

// 0 when the file path names may be taken for what its owner left there:
// a regular file of the user that runs the program, or of the system's
// administrator, that no other user may write (see ftrusted for the file
// once it is open). A system without owners trusts every file.
int trusted(const char *path);
// Takes the name of the earlier archive off its directory where it cannot
// be written over: read-only or not, the name alone, never what a link
// points to, and on the disk before it returns. 0 as well when nothing
// stands at path; a directory there is refused. A failure's reason says
// that the earlier archive is still in force.
int unlinkforce(const char *path);

// 1 when the drive (0 = A:) keeps every entry's name as it is while other
// entries come and go, as a FAT drive does; 0 for a drive that makes up
// short names for names of another kind (a network drive, an emulator's
// folder of the host), where a name may come to stand for another entry.
int stablenames(int drive);

// ---- entries that a search has just delivered ---------------------------------

// 1 when another entry of the directory answers to the DOS name that search
// blk has just delivered, so that no path can tell them apart; 0 otherwise.
// A failure line that follows names their host names.
int twin(const ffblk *blk);
// 1 when the host name of the entry that search blk has just delivered is
// its DOS name itself, as the names of the files this platform creates
// are; 0 otherwise (an alias, or another case).
int literal(const ffblk *blk);

// 1 when the last call of this layer that failed was refused for its entry
// alone (no permission, the entry in use or busy), so that a run may leave
// that entry and go on; 0 for a failure of the disk itself (write-protect,
// a read fault) or of the run (a directory moved under it), which ends it.
int refused();

// What purge tells of each step, in the order in which a walk of searches
// meets them: a directory's entries ("." and ".." first) before the
// directory itself.
enum PurgeEvent {
    PURGE_STEP = 0,     // a search delivered an entry (the spinner turns)
    PURGE_DELETED = 1,  // the entry is deleted (with preview: would be)
    PURGE_REFUSED = 2,  // refused for that entry alone: it stays
    PURGE_OWN = 3,      // the file this run's own output goes to: it stays
    PURGE_STOPPED = 4,  // the disk failed, or a directory moved: the run ends
};

struct Purged {
    int event;
    int isdir;
    const char *action;  // for a refusal or a stop: "delete", "remove", "enter"
    const char *path;    // the entry's DOS path, of any length
    const char *host;    // its host path for messages, 0 where there is none
};

// Told each step of a purge; context is purge's.
typedef void (*PurgeReport)(void *context, const Purged *step);

// Deletes the entry that search blk has just delivered in the current
// directory, and when it is a directory everything in it first, by the
// names the drive gives them: no DOS path is needed for anything inside,
// however deep it goes or whatever its names (twins too). Read-only entries
// are made writable where the system needs it. Nothing outside the drive is
// reached: links are deleted, never followed, and a file system mounted
// inside is left. A directory that keeps anything stays, with no step of
// its own. With preview nothing changes: each deletion it would make is
// told instead. Returns 0, or -1 once a step was PURGE_STOPPED.
int purge(const ffblk *blk, int preview, PurgeReport report, void *context);

// 0 when no user but this process's own and root may rename, replace or
// add to what the directory path holds, so that its entries' names are
// those its owner gave them; 0 also when path leads to no directory of
// the drive, which holds nothing to judge. Otherwise nonzero, and
// failure(..., 0) gives the reason and the fix.
int trusteddir(const char *path);
// The same of the current directory, as it was when the walk entered it:
// what a walk enters may have been out of trusteddir's reach before.
int trustedcwd();

}  // namespace dos

#endif
