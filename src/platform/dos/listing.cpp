// Existence answered from listings: the missed-files report asks whether
// each recorded file of a directory exists, and DOS answers every such
// question by reading the directory from its start, which makes a large
// directory cost the square of its size. DOS runs one program at a time,
// so a directory's listing, read once, answers for it until this program
// changes a directory. A directory is listed when a second path in it is
// asked for; the listings of the directory and of the directories above it
// are kept, which for an archive's depth-first order lists each directory
// once. Only plain paths are answered here (drive, backslashes, 8.3 names
// of letters, digits and the symbols DOS allows, no device names), since
// DOS reads other paths in ways of its own; for the rest, and whenever the
// store has no room, DOS is asked as before.
#include "platform/disk.h"
#include "platform/dos/dos.h"
#include "platform/store.h"
#include "platform/system.h"

namespace dos {

namespace {

const int NAME = 13;    // a slot: the name and its zero; empty when it starts with 0
const int LEVELS = 34;  // the root and 32 levels, and one to spare
const int DIR = 68;     // the longest directory this answers for, and its zero

struct Listing {
    char dir[DIR];        // "C:\" or "C:\DOS\OLD"
    bool missing;         // the directory does not exist: nothing in it does
    block table;          // 0 with missing
    unsigned long size;   // slots, a power of two
};

Listing levels[LEVELS];
int depth;                  // listings kept, the root's side first
unsigned long generation;   // the store's, when they were made
char asked[DIR];            // the directory of the last path DOS was asked for
char refused[DIR];          // a directory whose listing did not fit

bool plain_char(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    for (const char *s = "!#$%&'()-@^_`{}~"; *s != 0; s++)
        if (c == (unsigned char)*s)
            return true;
    return false;
}

bool is_device(const char *base, int n)
{
    static const char *const devices[] = {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3",
                                          "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
    for (const char *d : devices) {
        int i = 0;
        while (i < n && d[i] != 0 && d[i] == base[i])
            i++;
        if (i == n && d[i] == 0)
            return true;
    }
    return false;
}

// Whether the n characters at name are an 8.3 name of plain characters
// that reaches no device.
bool plain_name(const char *name, int n)
{
    int base = 0;
    while (base < n && name[base] != '.')
        base++;
    if (base < 1 || base > 8 || is_device(name, base))
        return false;
    int ext = base < n ? n - base - 1 : 0;
    if (base < n && (ext < 1 || ext > 3))
        return false;
    for (int i = 0; i < n; i++)
        if (i != base && !plain_char((unsigned char)name[i]))
            return false;
    return true;
}

// Splits a plain full path into its directory (into dir) and its last
// name; false for any other path.
bool split(const char *path, char dir[DIR], const char **name)
{
    if (!(path[0] >= 'A' && path[0] <= 'Z') || path[1] != ':' || path[2] != '\\')
        return false;
    int len = strlen(path);
    if (len > 79)
        return false;
    int last = 2;
    for (int i = 3; i <= len; i++) {
        if (path[i] == '\\' || path[i] == 0) {
            if (!plain_name(path + last + 1, i - last - 1))
                return false;
            if (path[i] == '\\')
                last = i;
        }
    }
    int dirlen = last == 2 ? 3 : last;
    if (dirlen >= DIR)
        return false;
    for (int i = 0; i < dirlen; i++)
        dir[i] = path[i];
    dir[dirlen] = 0;
    *name = path + last + 1;
    return true;
}

unsigned long hash(const char *name)
{
    unsigned long h = 2166136261UL;
    for (const unsigned char *c = (const unsigned char *)name; *c; c++) {
        h ^= *c;
        h = (h * 16777619UL) & 0xFFFFFFFFUL;
    }
    return h;
}

// The slot that holds name, or the empty one where it would go.
unsigned long slot(const Listing &l, const char *name)
{
    char held[NAME];
    unsigned long i = hash(name) & (l.size - 1);
    for (;;) {
        store_read(l.table, i * NAME, held, NAME);
        if (held[0] == 0 || strcmp(held, name) == 0)
            return i;
        i = (i + 1) & (l.size - 1);
    }
}

// One search of dir: the result of 4Eh or 4Fh into blk, and DOS's error.
unsigned short search(ffblk &blk, const char *pattern, bool first)
{
    sys::Regs r = {};
    r.ax = 0x1A00;
    r.dx = sys::offset_of(&blk);
    sys::int21(r);
    r = sys::Regs{};
    r.ax = first ? 0x4E00 : 0x4F00;
    r.cx = FA_RDONLY | FA_HIDDEN | FA_SYSTEM | FA_DIREC | FA_ARCH;
    r.dx = sys::offset_of(pattern);
    return sys::int21(r) ? r.ax : 0;
}
// Lists dir into l in two passes, one to count its entries and one to
// enter them; false when DOS fails otherwise than by a missing directory,
// when the directory changes between the passes, or when there is no
// room.
bool list(Listing &l, const char *dir)
{
    char pattern[DIR + 4];
    strcpy(pattern, dir);
    if (dir[3] != 0)
        strcat(pattern, "\\");
    strcat(pattern, "*.*");
    strcpy(l.dir, dir);
    l.missing = false;
    l.table = 0;
    unsigned long counted = 0;
    for (int pass = 0; pass < 2; pass++) {
        ffblk blk;
        unsigned long count = 0;
        unsigned short rc = search(blk, pattern, true);
        if (rc == 3 && pass == 0) {
            l.missing = true;  // path not found
            return true;
        }
        while (rc == 0) {
            char *n = blk.ff_name;
            int len = 0;
            while (len < 12 && n[len] != 0)
                len++;
            n[len] = 0;
            if (len > 1 && n[len - 1] == '.' && n[0] != '.')
                n[len - 1] = 0;  // an emulator's dot after a name without extension
            if (!(n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))) {
                count++;
                if (pass == 1) {
                    if (count * 2 > l.size)
                        break;
                    store_write(l.table, slot(l, n) * NAME, n, NAME);
                }
            }
            rc = search(blk, pattern, false);
        }
        if (rc != 0 && rc != 2 && rc != 0x12)
            break;  // a failure of DOS, not the end of the directory
        if (pass == 0) {
            counted = count;
            l.size = 8;
            while (l.size < count * 2)
                l.size *= 2;
            l.table = store_new(l.size * NAME);
            if (l.table == 0)
                return false;
        } else if (count == counted && rc != 0) {
            return true;
        }
    }
    store_free(l.table);
    l.table = 0;
    return false;
}

void drop_to(int keep)
{
    while (depth > keep) {
        depth--;
        store_free(levels[depth].table);
        levels[depth].table = 0;
    }
}

// Whether above is dir or a directory above it.
bool holds(const char *above, const char *dir)
{
    int n = strlen(above);
    for (int i = 0; i < n; i++)
        if (above[i] != dir[i])
            return false;
    return dir[n] == 0 || dir[n] == '\\' || above[n - 1] == '\\';
}

}  // namespace

namespace sys {

int listing_exists(const char *path)
{
    if (generation != store_generation()) {
        depth = 0;  // the store gave their blocks back
        generation = store_generation();
    }
    char dir[DIR];
    const char *name;
    if (!split(path, dir, &name))
        return -1;
    Listing *found = 0;
    for (int i = 0; i < depth && found == 0; i++)
        if (strcmp(levels[i].dir, dir) == 0)
            found = &levels[i];
    if (found == 0) {
        bool again = strcmp(asked, dir) == 0;
        strcpy(asked, dir);
        if (!again || strcmp(refused, dir) == 0)
            return -1;
        int keep = 0;
        while (keep < depth && holds(levels[keep].dir, dir))
            keep++;
        drop_to(keep);
        if (depth == LEVELS)
            return -1;
        if (!list(levels[depth], dir)) {
            strcpy(refused, dir);
            return -1;
        }
        found = &levels[depth++];
    }
    if (found->missing)
        return 0;
    char held[NAME];
    store_read(found->table, slot(*found, name) * NAME, held, NAME);
    return held[0] != 0;
}

void listing_forget()
{
    if (generation == store_generation())
        drop_to(0);
    depth = 0;
    asked[0] = 0;
    refused[0] = 0;
}

}  // namespace sys
}  // namespace dos
