// Existence answered from listings: the missed-files report asks whether
// each recorded file of a directory exists, and DOS answers every such
// question by reading the directory from its start, which makes a large
// directory cost the square of its size. DOS runs one program at a time,
// so a directory's listing, read once, answers for it until this program
// changes a directory. A directory is listed when many paths in a row are
// asked for in it; the listings of the directory and of the directories
// above it are kept, which for an archive's depth-first order lists each
// such directory once. A listing is one block of the store: a table of
// offsets of two bytes (more for a directory of more than 64 KiB of names;
// 0 for an empty slot) and the names. Its size is a prime, at most twice
// the names and at least a ninth more, as the store has room; a name's
// probes step by an amount of its own. Only plain paths are answered here
// (drive, backslashes, 8.3 names of letters, digits and the symbols DOS
// allows, no device names), since DOS reads other paths in ways of its
// own; DOS is asked for the rest. A directory that has no room in the
// store, even with the other listings gone, ends the run with the memory
// error: DOS's own answers would cost the square of its size.
#include "control/control.h"
#include "platform/disk.h"
#include "platform/dos/dos.h"
#include "platform/store.h"
#include "platform/system.h"

namespace dos {

namespace {

const int LEVELS = 34;  // the root and 32 levels, and one to spare
const int DIR = 68;     // the longest directory this answers for, and its zero

struct Listing {
    char dir[DIR];        // "C:\" or "C:\DOS\OLD"
    bool missing;         // the directory does not exist: nothing in it does
    unsigned char width;  // bytes of a slot: an offset among the names, plus 1
    block table;          // 0 with missing
    unsigned long size;   // slots, a prime
    unsigned long used;   // bytes of names, which follow the slots
    unsigned long bytes;  // room for names
};

// A directory is listed when this many paths in a row were asked for in
// it: up to that many, DOS's own reading costs less than a listing.
const int ASKED = 64;

Listing levels[LEVELS];
int depth;                 // listings kept, the root's side first
unsigned long generation;  // the store's, when they were made
char asked[DIR];           // the directory of the last paths DOS was asked for
int times;                 // how many in a row
char unlisted[DIR];        // a directory whose listing did not fit

bool plain_char(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    // clang-format off
    case '!': case '#': case '$': case '%': case '&': case '\'': case '(': case ')':
    case '-': case '@': case '^': case '_': case '`': case '{': case '}': case '~':
        return true;
    // clang-format on
    default:
        return false;
    }
}

bool is_device(const char *base, int n)
{
    if (n != 3 && n != 4 && n != 6)
        return false;
    static const char *const devices[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                          "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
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

// The parts of a full path "X:\...\NAME" of at most 79 characters: the
// length of its directory (3 for the root) and its last name.
bool parts(const char *path, int *dirlen, const char **name)
{
    if (!(path[0] >= 'A' && path[0] <= 'Z') || path[1] != ':' || path[2] != '\\')
        return false;
    int last = 2;
    for (int i = 3; path[i] != 0; i++) {
        if (i >= 79)
            return false;
        if (path[i] == '\\')
            last = i;
    }
    *dirlen = last == 2 ? 3 : last;
    *name = path + last + 1;
    return *dirlen < DIR;
}

// Whether dir is the first dirlen characters of path.
bool same_dir(const char *dir, const char *path, int dirlen)
{
    for (int i = 0; i < dirlen; i++)
        if (dir[i] != path[i])
            return false;
    return dir[dirlen] == 0;
}

// Whether every name of the directory, the first dirlen characters of
// path, is plain.
bool plain_dir(const char *path, int dirlen)
{
    int from = 3;
    for (int i = 3; i <= dirlen && dirlen > 3; i++) {
        if (i == dirlen || path[i] == '\\') {
            if (!plain_name(path + from, i - from))
                return false;
            from = i + 1;
        }
    }
    return true;
}

unsigned long held_at(const Listing &l, unsigned long i)
{
    unsigned long at = 0;
    store_read(l.table, i * l.width, &at, l.width);
    return at;
}

// The slot that holds name, or the empty one where it would go.
unsigned long slot(const Listing &l, const char *name)
{
    unsigned long h = strhash(name);
    unsigned long i = h % l.size, step = 1 + h / l.size % (l.size - 1);
    for (;;) {
        unsigned long at = held_at(l, i);
        if (at == 0 || store_compare(l.table, l.size * l.width + at - 1, name) == 0)
            return i;
        i = step < l.size - i ? i + step : i - (l.size - step);
    }
}

unsigned long prime_from(unsigned long n)
{
    for (;; n++) {
        bool prime = true;
        for (unsigned long d = 2; prime && d <= n / d; d++)
            prime = n % d != 0;
        if (prime)
            return n;
    }
}

// A block for the table and the names of count names of bytes in all, as
// roomy as the store allows; false when it has no room.
bool make_table(Listing &l, unsigned long count, unsigned long bytes)
{
    static const unsigned char TENTHS[] = {20, 15, 13, 12, 11};  // slots per ten names
    l.width = bytes < 0xFFFF ? 2 : bytes < 0xFFFFFFUL ? 3 : 4;
    l.used = 0;
    l.bytes = bytes;
    for (unsigned char tenths : TENTHS) {
        l.size = prime_from(count * tenths / 10 + 2);
        l.table = store_new(l.size * l.width + bytes);
        if (l.table != 0)
            return true;
    }
    return false;
}

// 4Eh or 4Fh into the transfer area; DOS's error, or 0.
unsigned short search(const char *pattern, bool first)
{
    sys::Regs r = {};
    r.ax = first ? 0x4E00 : 0x4F00;
    r.cx = FA_RDONLY | FA_HIDDEN | FA_SYSTEM | FA_DIREC | FA_ARCH;
    r.dx = sys::offset_of(pattern);
    return sys::int21(r) ? r.ax : 0;
}

// Enters name, the count-th; false when it does not fit, as when the
// directory grew between the passes.
bool enter(Listing &l, const char *name, unsigned long count, unsigned long counted)
{
    unsigned long len = (unsigned long)strlen(name) + 1;
    if (count > counted || len > l.bytes - l.used)
        return false;
    unsigned long i = slot(l, name);
    if (held_at(l, i) != 0)
        return true;
    store_write(l.table, l.size * l.width + l.used, name, (unsigned int)len);
    unsigned long at = l.used + 1;
    store_write(l.table, i * l.width, &at, l.width);
    l.used += len;
    return true;
}

enum Listed { LISTED, UNLISTED, NO_ROOM };

// Lists dir into l in two searches, one to count its names and their
// bytes and one to enter them into a block of that size: UNLISTED when DOS
// fails otherwise than by a missing directory or when the directory
// changed between the searches, NO_ROOM when the store has no room.
Listed list(Listing &l, const char *dir)
{
    char pattern[DIR + 4];
    strcpy(pattern, dir);
    if (dir[3] != 0)
        strcat(pattern, "\\");
    strcat(pattern, "*.*");
    strcpy(l.dir, dir);
    l.missing = false;
    l.table = 0;
    ffblk blk;
    sys::Regs r = {};
    r.ax = 0x1A00;
    r.dx = sys::offset_of(&blk);
    sys::int21(r);
    unsigned long counted = 0, counted_bytes = 0;
    for (int pass = 0; pass < 2; pass++) {
        unsigned long count = 0, bytes = 0;
        unsigned short rc = search(pattern, true);
        if (rc == 3 && pass == 0) {
            l.missing = true;  // path not found
            return LISTED;
        }
        bool fits = true;
        while (rc == 0 && fits) {
            char *n = blk.ff_name;
            int len = 0;
            while (len < 12 && n[len] != 0)
                len++;
            n[len] = 0;
            if (len > 1 && n[len - 1] == '.' && n[0] != '.')
                n[len - 1] = 0;  // an emulator's dot after a name without extension
            if (!(n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))) {
                count++;
                bytes += (unsigned long)strlen(n) + 1;
                if (pass == 1)
                    fits = enter(l, n, count, counted);
            }
            if (fits)
                rc = search(pattern, false);
        }
        if (rc != 2 && rc != 0x12)
            break;  // a failure of DOS, or a name that did not fit
        if (pass == 1 && count == counted && bytes == counted_bytes)
            return LISTED;
        if (pass == 1)
            break;
        counted = count;
        counted_bytes = bytes;
        if (!make_table(l, count, bytes))
            return NO_ROOM;
    }
    store_free(l.table);
    l.table = 0;
    return UNLISTED;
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
    // Most paths are asked for in the directory of the path before: that
    // is told in one pass, before anything else.
    if (depth == 0 && asked[0] != 0) {
        int i = 0;
        while (asked[i] != 0 && asked[i] == path[i])
            i++;
        if (asked[i] == 0 && (path[i] == '\\' || asked[i - 1] == '\\')) {
            const char *c = path + i + 1;
            while (*c != 0 && *c != '\\')
                c++;
            if (*c == 0 && c - path < 79 && ++times < ASKED)
                return -1;
        }
    }
    int dirlen;
    const char *name;
    if (!parts(path, &dirlen, &name))
        return -1;
    Listing *found = 0;
    for (int i = 0; i < depth && found == 0; i++)
        if (same_dir(levels[i].dir, path, dirlen))
            found = &levels[i];
    if (found == 0) {
        if (!same_dir(asked, path, dirlen)) {
            for (int i = 0; i < dirlen; i++)
                asked[i] = path[i];
            asked[dirlen] = 0;
            times = 0;
        }
        if (++times < ASKED || same_dir(unlisted, path, dirlen))
            return -1;
        if (!plain_dir(path, dirlen)) {
            strcpy(unlisted, asked);
            return -1;
        }
        int keep = 0;
        while (keep < depth && holds(levels[keep].dir, asked))
            keep++;
        drop_to(keep);
        if (depth == LEVELS)
            return -1;
        Listed made = list(levels[depth], asked);
        if (made == NO_ROOM && depth > 0) {
            drop_to(0);
            made = list(levels[depth], asked);
        }
        if (made == NO_ROOM)
            ::error(ERR_MEMORY);
        if (made == UNLISTED) {
            strcpy(unlisted, asked);
            return -1;
        }
        found = &levels[depth++];
    }
    if (!plain_name(name, strlen(name)))
        return -1;
    if (found->missing)
        return 0;
    return held_at(*found, slot(*found, name)) != 0;
}

void listing_forget()
{
    if (generation == store_generation())
        drop_to(0);
    depth = 0;
    asked[0] = 0;
    times = 0;
    unlisted[0] = 0;
}

}  // namespace sys
}  // namespace dos
