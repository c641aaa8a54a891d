// Directory searches: the search record is DOS's own transfer area, so the
// whole state of a search lives in it and a copy carries on by itself. The
// transfer area is pointed at the record before every call, since another
// search may have moved it. A root directory has no "." and ".." entries;
// drives that list them there anyway (network redirectors, DOSBox's host
// folders) have them skipped, since the walks take a root that begins with
// a dot entry for a subdirectory.
#include "platform/disk.h"
#include "platform/dos/dos.h"

namespace dos {

static_assert(sizeof(ffblk) == 43, "the search record is DOS's 43-byte transfer area");
static_assert(__builtin_offsetof(ffblk, ff_attrib) == 21, "attribute at offset 21");
static_assert(__builtin_offsetof(ffblk, ff_ftime) == 22, "time at offset 22");
static_assert(__builtin_offsetof(ffblk, ff_fdate) == 24, "date at offset 24");
static_assert(__builtin_offsetof(ffblk, ff_fsize) == 26, "size at offset 26");
static_assert(__builtin_offsetof(ffblk, ff_name) == 30, "name at offset 30");

namespace {

// A name without extension comes back from some DOS emulations with a
// trailing dot. No DOS name ends in one, and the archive and the log must
// hold the name that a path can use.
int found(ffblk *blk)
{
    int n = 0;
    while (n < 12 && blk->ff_name[n] != 0)
        n++;
    if (n > 1 && blk->ff_name[n - 1] == '.' && blk->ff_name[0] != '.')
        blk->ff_name[n - 1] = 0;
    return 0;
}

bool is_dot(const ffblk *blk)
{
    const char *n = blk->ff_name;
    return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0));
}

// Whether pattern searches a root directory: "X:\*.*" and "\*.*" do, a
// pattern without a directory part does when the drive's current directory
// is its root.
bool searches_root(const char *pattern)
{
    int drive = 0;  // the current one
    const char *rest = pattern;
    if (pattern[0] != 0 && pattern[1] == ':') {
        drive = (pattern[0] & ~0x20) - 'A' + 1;
        rest = pattern + 2;
    }
    const char *last = 0;
    for (const char *c = rest; *c != 0; c++)
        if (*c == '\\' || *c == '/')
            last = c;
    if (last != 0)
        return last == rest;
    char dir[64];
    sys::Regs r = {};
    r.ax = 0x4700;
    r.dx = (unsigned short)drive;
    r.si = sys::offset_of(dir);
    return !sys::int21(r) && dir[0] == 0;
}

void use_record(ffblk *blk)
{
    sys::Regs r = {};
    r.ax = 0x1A00;
    r.dx = sys::offset_of(blk);
    sys::int21(r);
}

}  // namespace

int findfirst(const char *pattern, ffblk *blk, int attrib)
{
    use_record(blk);
    sys::Regs r = {};
    r.ax = 0x4E00;
    r.cx = (unsigned short)attrib;
    r.dx = sys::offset_of(pattern);
    if (sys::int21(r))
        return -1;
    found(blk);
    if (is_dot(blk) && searches_root(pattern)) {
        while (is_dot(blk))
            if (findnext(blk) != 0)
                return -1;
    }
    return 0;
}

// FAT keeps one entry per name in a directory.
int twin(const ffblk *)
{
    return 0;
}

int findnext(ffblk *blk)
{
    use_record(blk);
    sys::Regs r = {};
    r.ax = 0x4F00;
    return sys::int21(r) ? -1 : found(blk);
}

// A FAT drive's names are DOS names.
int literal(const ffblk *)
{
    return 1;
}

}  // namespace dos
