// Sets of a section's file names, for the /R walk. A set is one block: a
// header, a power-of-two table of offsets (at most half full, 0 for an empty
// slot) and the names themselves, each with its terminating zero. The
// section is read twice, once to size the block and once to fill it, so a
// set takes exactly the memory its names need.
#include "catalogue/names.h"
#include "control/state.h"
#include "datafiles/archive.h"
#include "platform/stream.h"
#include "platform/system.h"

namespace {

struct Set {
    unsigned int size;   // slots in the table
    unsigned int used;   // bytes of names stored so far
    unsigned int bytes;  // room for names
    unsigned int *table;
    char *names;
};

// A level of the walk, and what it knows of the section its files belong to.
enum { UNREAD, READ, UNAVAILABLE };
struct Level {
    char state;
    long jump;  // the section the set was read from
    Set *set;
};

// Deeper walks than the current directory's length limit allows do not
// occur; any that did would simply read the sections' lines.
const int LEVELS = 40;
Level levels[LEVELS + 1];
int depth;  // 0 outside a walk

unsigned long Hash(const char *name)
{
    unsigned long h = 2166136261UL;
    for (const unsigned char *c = (const unsigned char *)name; *c; c++) {
        h ^= *c;
        h = (h * 16777619UL) & 0xFFFFFFFFUL;
    }
    return h;
}

unsigned int *Slot(Set *s, const char *name)
{
    unsigned int i = (unsigned int)Hash(name) & (s->size - 1);
    while (s->table[i] != 0 && dos::strcmp(s->names + s->table[i] - 1, name) != 0)
        i = (i + 1) & (s->size - 1);
    return &s->table[i];
}

// False when the name does not fit: the section read differently the second
// time.
bool Insert(Set *s, const char *name)
{
    unsigned int len = (unsigned int)dos::strlen(name) + 1;
    if (len > s->bytes - s->used)
        return false;
    unsigned int *slot = Slot(s, name);
    if (*slot != 0)
        return true;
    dos::memcpy(s->names + s->used, name, len);
    *slot = s->used + 1;
    s->used += len;
    return true;
}

// Reads the file lines of section, the same lines and in the same way as
// the one-by-one test in /R does, and puts each into take (when not 0).
// Counts them into count and their bytes, terminators included, into bytes.
// False when take had no room for one.
bool ReadSection(const Card *section, Set *take, unsigned long *count,
                 unsigned long *bytes)
{
    bool whole = true;
    *count = 0;
    *bytes = 0;
    Card seek;
    seek.jump = section->jump;
    dos::rewind(FileWork);
    FILE_Section(&seek);
    char *line = FILE_ReadStr();
    for (;;) {
        bool last = final != 0;
        if (last && line[0] == 0)
            break;  // the end, with no line of its own
        if (!last && dos::strcmp(line, FILE_MARK) == 0)
            break;
        (*count)++;
        *bytes += (unsigned long)dos::strlen(line) + 1;
        if (take != 0 && !Insert(take, line))
            whole = false;
        if (last)
            break;  // a last line without a line end came with the end
        line = FILE_ReadStr();
    }
    return whole;
}

// A set of section's names, or 0 when its memory cannot be had.
Set *Read(const Card *section)
{
    unsigned long count, bytes;
    ReadSection(section, 0, &count, &bytes);
    // A set read past a fault would stay in use after a later rewind has
    // cleared the fault; the one-by-one scan meets the fault afresh.
    if (dos::ferror(FileWork))
        return 0;
    if (count > 0x0FFFFFFUL || bytes > 0x3FFFFFFFUL)
        return 0;
    unsigned long n = 8;
    while (n < count * 2)
        n *= 2;
    unsigned long total = sizeof(Set) + n * sizeof(unsigned int) + bytes;
    if ((unsigned int)total != total)
        return 0;
    Set *s = (Set *)dos::malloc((unsigned int)total);
    if (s == 0)
        return 0;
    s->size = (unsigned int)n;
    s->used = 0;
    s->bytes = (unsigned int)bytes;
    s->table = (unsigned int *)(s + 1);
    s->names = (char *)(s->table + n);
    for (unsigned long i = 0; i < n; i++)
        s->table[i] = 0;
    unsigned long again, again_bytes;
    if (!ReadSection(section, s, &again, &again_bytes) || again != count ||
        again_bytes != bytes || dos::ferror(FileWork)) {
        dos::free(s);
        return 0;
    }
    return s;
}

void Drop(Level &l)
{
    if (l.set != 0)
        dos::free(l.set);
    l.set = 0;
    l.state = UNREAD;
}

}  // namespace

void NAMES_Enter()
{
    depth++;
    if (depth <= LEVELS)
        Drop(levels[depth]);
}

void NAMES_Leave()
{
    if (depth <= 0)
        return;
    if (depth <= LEVELS)
        Drop(levels[depth]);
    depth--;
}

int NAMES_Find(const Card *section, const char *name)
{
    if (plainscan || depth <= 0 || depth > LEVELS)
        return -1;
    Level &l = levels[depth];
    if (l.state == UNREAD || l.jump != section->jump) {
        Drop(l);
        l.jump = section->jump;
        l.set = Read(section);
        l.state = l.set != 0 ? READ : UNAVAILABLE;
    }
    if (l.state != READ)
        return -1;
    return *Slot(l.set, name) != 0;
}

void NAMES_Delete()
{
    for (int i = 0; i <= LEVELS; i++)
        Drop(levels[i]);
    depth = 0;
}
