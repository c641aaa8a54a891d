// Drives, current directories, attributes and deletion through DOS. DOS
// keeps a current directory per drive itself; a path with a wildcard is
// refused before DOS sees it.
#include "platform/disk.h"
#include "platform/dos/dos.h"
#include "platform/system.h"

namespace dos {

namespace {

// One service with a path at DS:DX; true when it succeeded.
bool path_call(unsigned short ax, const char *path, unsigned short cx = 0)
{
    if (!sys::plain(path))
        return false;
    sys::Regs r = {};
    r.ax = ax;
    r.cx = cx;
    r.dx = sys::offset_of(path);
    return !sys::int21(r);
}

// The current directory of drive (0 = the current one, 1 = A:) without
// drive and leading backslash; false when the drive does not exist.
bool current_dir(int drive, char buf[64])
{
    sys::Regs r = {};
    r.ax = 0x4700;
    r.dx = (unsigned short)drive;
    r.si = sys::offset_of(buf);
    return !sys::int21(r);
}

// "X:", "X:\" and "\" name a root (or, for "X:", the drive's current
// directory), which has no entry of its own for 43h to find: it exists
// when its drive does.
bool names_root(const char *path, int &drive)
{
    drive = 0;
    const char *rest = path;
    if (path[0] != 0 && path[1] == ':') {
        drive = (path[0] & ~0x20) - 'A' + 1;
        if (drive < 1 || drive > 26)
            return false;
        rest = path + 2;
        if (rest[0] == 0)
            return true;
    }
    return (rest[0] == '\\' || rest[0] == '/') && rest[1] == 0;
}

}  // namespace

namespace sys {

bool plain(const char *path)
{
    for (const char *c = path; *c != 0; c++)
        if (*c == '*' || *c == '?')
            return false;
    return true;
}

}  // namespace sys

int getdisk()
{
    sys::Regs r = {};
    r.ax = 0x1900;
    sys::int21(r);
    return r.ax & 0xFF;
}

int setdisk(int drive)
{
    sys::Regs r = {};
    r.ax = 0x0E00;
    r.dx = (unsigned short)(drive & 0xFF);
    sys::int21(r);
    return r.ax & 0xFF;
}

// DOS runs one program at a time: no other run can share a drive.
int lockdisk(int drive)
{
    (void)drive;
    return 0;
}

namespace {

bool separator(char c)
{
    return c == '\\' || c == '/';
}

// Whether DOS can keep the directory that path names as a current
// directory: 63 characters after "X:\" at most, which with its zero fill
// the 64 bytes that function 47h writes. DOSBox takes longer ones, and its
// 47h then overruns that buffer. A path with "." or ".." in it is left to
// DOS; ".." alone only climbs.
bool keepable(const char *path)
{
    int drive = 0;
    const char *rest = path;
    if (path[0] != 0 && path[1] == ':') {
        drive = (path[0] & ~0x20) - 'A' + 1;
        rest = path + 2;
    }
    int len = strlen(rest);
    if (len == 0)
        return true;
    for (int i = 0; i < len; i++)
        if (rest[i] == '.' && (i == 0 || separator(rest[i - 1])) &&
            (rest[i + 1] == 0 || rest[i + 1] == '.' || separator(rest[i + 1])))
            return true;
    if (len > 1 && separator(rest[len - 1]))
        len--;
    if (separator(rest[0])) {
        len--;
    } else {
        char dir[64];
        if (!current_dir(drive, dir))
            return true;  // no such drive: DOS says so
        if (dir[0] != 0)
            len += strlen(dir) + 1;
    }
    return len <= 63;
}

}  // namespace

// A directory that DOS could not keep as the current one is not found, as
// DOS answers for it.
int chdir(const char *path)
{
    if (sys::plain(path) && !keepable(path)) {
        sys::last_error = 3;
        return -1;
    }
    return path_call(0x3B00, path) ? 0 : -1;
}

char *getcwd(char *buf, int len)
{
    char dir[64];
    if (!current_dir(0, dir))
        return 0;
    int need = 3 + strlen(dir) + 1;
    if (buf == 0 || len < need)
        return 0;
    buf[0] = (char)('A' + getdisk());
    buf[1] = ':';
    buf[2] = '\\';
    strcpy(buf + 3, dir);
    return buf;
}

int access(const char *path, int mode)
{
    (void)mode;  // existence is all the system asks
    int drive;
    if (names_root(path, drive)) {
        char dir[64];
        return current_dir(drive, dir) ? 0 : -1;
    }
    int known = sys::listing_exists(path);
    if (known >= 0)
        return known ? 0 : -1;
    // DOS gives a volume label's attributes too, but a label is no file.
    if (!sys::plain(path))
        return -1;
    sys::Regs r = {};
    r.ax = 0x4300;
    r.dx = sys::offset_of(path);
    return !sys::int21(r) && (r.cx & FA_LABEL) == 0 ? 0 : -1;
}

int chmod(const char *path, int amode)
{
    if (!sys::plain(path))
        return -1;
    sys::Regs r = {};
    r.ax = 0x4300;
    r.dx = sys::offset_of(path);
    if (sys::int21(r))
        return -1;
    unsigned short attrib = r.cx;
    if (amode & WRITE_PERMISSION)
        attrib &= ~FA_RDONLY;
    else
        attrib |= FA_RDONLY;
    // DOS refuses to be handed the directory and volume bits.
    attrib &= ~(FA_DIREC | FA_LABEL);
    return path_call(0x4301, path, attrib) ? 0 : -1;
}

int unlink(const char *path)
{
    sys::listing_forget();
    return path_call(0x4100, path) ? 0 : -1;
}

int rmdir(const char *path)
{
    sys::listing_forget();
    return path_call(0x3A00, path) ? 0 : -1;
}

// DOS has no owners: whoever sits at the PC owns every file.
int trusted(const char *path)
{
    (void)path;
    return 0;
}

// A read-only file is deleted once its attribute is cleared; the disk
// reset (function 0Dh) writes DOS's buffers out, so that the name is gone
// from the disk itself before the caller goes on.
int unlinkforce(const char *path)
{
    if (access(path, 0) != 0)
        return 0;
    if (chmod(path, WRITE_PERMISSION) != 0 || unlink(path) != 0)
        return -1;
    sys::Regs r = {};
    r.ax = 0x0D00;
    sys::int21(r);
    return 0;
}

// DOS's own refusals of one entry: it is read-only or a directory that is
// not empty (access denied), another program holds it (sharing or lock
// violation), or its path is longer than DOS reaches (path not found for
// an entry that a search has just delivered). Anything else is the disk's
// failure: write-protected, not ready, a read or seek fault, no room, or a
// critical error that DOS was told to fail.
int refused()
{
    switch (sys::last_error) {
    case 0x03:
    case 0x05:
    case 0x20:
    case 0x21:
        return 1;
    default:
        return 0;
    }
}

namespace {

// Whether the root of drive (1 = A:) lists a "." or ".." entry, which no
// FAT root holds: DOSBox's folders of the host list them there, whatever
// size they are mounted with. The search is DOS's own, since findfirst
// skips such entries in a root.
bool dots_in_root(int drive)
{
    char pattern[] = "A:\\*.*";
    pattern[0] = (char)('A' + drive - 1);
    ffblk blk;
    sys::Regs r = {};
    r.ax = 0x1A00;
    r.dx = sys::offset_of(&blk);
    sys::int21(r);
    r = sys::Regs{};
    r.ax = 0x4E00;
    r.cx = FA_HIDDEN | FA_SYSTEM | FA_DIREC;
    r.dx = sys::offset_of(pattern);
    for (bool more = !sys::int21(r); more; more = !sys::int21(r)) {
        if (blk.ff_name[0] == '.')
            return true;
        r = sys::Regs{};
        r.ax = 0x4F00;
    }
    return false;
}

}  // namespace

// A network or CD-ROM drive says that it is remote (IOCTL 4409h, DX bit
// 12). An emulator's folders of the host do not, but DOSBox's list "." and
// ".." in their root, and by default give their size in clusters of 127
// sectors (function 36h), which no FAT drive has: a FAT cluster is a power
// of two sectors. A drive that SUBST puts on a directory (bit 15) has such
// entries in its root and the names of the drive it lies on. A drive that
// answers none of these counts as FAT; its services fail on their own.
int stablenames(int drive)
{
    sys::Regs r = {};
    r.ax = 0x4409;
    r.bx = (unsigned short)(drive + 1);
    bool subst = false;
    if (!sys::int21(r)) {
        if ((r.dx & 0x1000) != 0)
            return 0;
        subst = (r.dx & 0x8000) != 0;
    }
    r = sys::Regs{};
    r.ax = 0x3600;
    r.dx = (unsigned short)(drive + 1);
    sys::int21(r);
    unsigned short sectors = r.ax;
    if (sectors != 0xFFFF && (sectors == 0 || (sectors & (sectors - 1)) != 0))
        return 0;
    if (!subst && dots_in_root(drive + 1))
        return 0;
    return 1;
}

// DOS keeps no owners and no permissions: whoever runs a program runs the
// whole machine.
int trusteddir(const char *)
{
    return 0;
}

int trustedcwd()
{
    return 0;
}

}  // namespace dos
