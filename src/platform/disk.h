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

// Searches the directory named by pattern's path part (the current
// directory when it has none) for names matching its last part.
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

// 1 when the drive (0 = A:) keeps every entry's name as it is while other
// entries come and go, as a FAT drive does; 0 for a drive that makes up
// short names for names of another kind (a network drive, an emulator's
// folder of the host), where a name may come to stand for another entry.
int stablenames(int drive);

}  // namespace dos

#endif
