// Deleting an entry that the archive does not list, whole, through DOS: a
// file, or a directory with everything in it, walked by name from the
// current directory in the order of /R's own walk: each directory's entries
// as its search delivers them ("." and ".." too), a subdirectory's contents
// before the subdirectory. DOS reaches no deeper than its current directory
// of 64 bytes, which bounds the recursion; each level keeps its search
// record and little else, and the DOS path of the entry at hand is built in
// one buffer that grows and is cut back as the walk goes down and up.
#include "platform/disk.h"
#include "platform/dos/dos.h"
#include "platform/system.h"

namespace dos {

namespace {

const int EVERY_ENTRY = FA_RDONLY | FA_HIDDEN | FA_SYSTEM | FA_DIREC | FA_ARCH;

struct Walk {
    int preview;
    PurgeReport report;
    void *context;
    bool stopped;
    // The current directory with its trailing backslash, dir bytes, then
    // the name of the entry at hand: "C:\" + 63 characters, "\", an 8.3
    // name. Longer paths are cut, as DOS reaches none.
    char path[80];
    int dir;
};

Walk w;

void named(const char *name)
{
    w.path[w.dir] = 0;
    strappend(w.path, name, sizeof w.path);
}

void tell(int event, int isdir, const char *action)
{
    unsigned short code = sys::last_error;  // for the failure line
    Purged p = {event, isdir, action, w.path, 0};
    if (event == PURGE_STOPPED)
        w.stopped = true;
    w.report(w.context, &p);
    sys::last_error = code;
}

void step()
{
    unsigned short code = sys::last_error;
    Purged p = {PURGE_STEP, 0, "", "", 0};
    w.report(w.context, &p);
    sys::last_error = code;
}

// A DOS call for the entry at hand failed: it stays alone, or the run ends.
bool failed(int isdir, const char *action)
{
    tell(refused() ? PURGE_REFUSED : PURGE_STOPPED, isdir, action);
    return false;
}

// Deletes the file name of the current directory; false when it stays.
// DOS deletes no read-only file: the bit goes first.
bool file(const char *name, int attrib)
{
    named(name);
    if (!w.preview) {
        if ((attrib & FA_RDONLY) && chmod(name, WRITE_PERMISSION) != 0)
            return failed(0, "make writable");
        if (unlink(name) != 0)
            return failed(0, "delete");
    }
    tell(PURGE_DELETED, 0, "delete");
    return true;
}

bool directory(const char *name, int attrib);

bool entry(const ffblk *blk)
{
    if (blk->ff_attrib & FA_DIREC)
        return directory(blk->ff_name, (unsigned char)blk->ff_attrib);
    return file(blk->ff_name, (unsigned char)blk->ff_attrib);
}

bool is_dot(const char *name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Deletes the directory name of the current directory and everything in
// it; false when anything stays, and with it the directory, which then
// has no step of its own.
bool directory(const char *name, int attrib)
{
    named(name);
    if (chdir(name) != 0)
        return failed(1, "enter");
    int above = w.dir;
    strappend(w.path, "\\", sizeof w.path);
    w.dir = strlen(w.path);
    bool whole = true;
    ffblk blk;
    int fin = findfirst("*.*", &blk, EVERY_ENTRY);
    while (fin == 0 && !w.stopped) {
        if (!is_dot(blk.ff_name) && !entry(&blk))
            whole = false;
        if (w.stopped)
            break;
        step();
        fin = findnext(&blk);
    }
    // A search ends with "no more files"; any other failure is the disk's.
    if (fin != 0 && sys::last_error != 0x12 && sys::last_error != 0x02 && !w.stopped) {
        w.path[w.dir - 1] = 0;
        tell(PURGE_STOPPED, 1, "enter");
    }
    if (chdir("..") != 0 && !w.stopped) {
        named("..");
        tell(PURGE_STOPPED, 1, "enter");
    }
    w.dir = above;
    named(name);
    if (!whole || w.stopped)
        return false;
    if (!w.preview) {
        if ((attrib & FA_RDONLY) && chmod(name, WRITE_PERMISSION) != 0)
            return failed(1, "make writable");
        if (rmdir(name) != 0)
            return failed(1, "remove");
    }
    tell(PURGE_DELETED, 1, "remove");
    return true;
}

}  // namespace

int purge(const ffblk *blk, int preview, PurgeReport report, void *context)
{
    w.preview = preview;
    w.report = report;
    w.context = context;
    w.stopped = false;
    if (getcwd(w.path, sizeof w.path) == 0)
        w.path[0] = 0;
    w.dir = strlen(w.path);
    if (w.dir > 0 && w.path[w.dir - 1] != '\\')
        strappend(w.path, "\\", sizeof w.path);
    w.dir = strlen(w.path);
    entry(blk);
    return w.stopped ? -1 : 0;
}

}  // namespace dos
