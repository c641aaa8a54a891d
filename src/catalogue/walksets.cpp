// The /R walk's sets of a section's file names, one per level. A directory
// that has not changed since /C gives its files in the order of its
// section's lines: while it does, each file is compared with the next line
// alone. At the first file that is not, the level's set is read: a table
// (catalogue/table.h) in one block of the store, sized for the section's
// lines, which one pass counts before a second enters them. A slot holds
// where its name's line reads again, from the section's start, and two
// bytes of the name's hash; a name whose slot matches is read back from
// the archive and compared, so the answer is exact.
#include "catalogue/index.h"
#include "catalogue/table.h"
#include "catalogue/walksets.h"
#include "control/control.h"
#include "control/state.h"
#include "datafiles/archive.h"
#include "platform/store.h"
#include "platform/stream.h"
#include "platform/system.h"

// A level of the walk, and what it knows of the section its files belong to.
enum { UNREAD, IN_ORDER, READ, UNAVAILABLE };
struct WalkLevel {
    char state;
    unsigned char at;  // bytes of a slot's position; two of its hash follow
    long jump;         // the section the set was read from
    long next;         // IN_ORDER: where the line to compare next reads
    dos::block set;
    unsigned long size;  // slots in the set's table
};

// Deeper walks than the current directory's length limit allows do not
// occur; any that did would simply read the sections' lines.
static const int LEVELS = 40;
static WalkLevel levels[LEVELS + 1];
static int depth;  // 0 outside a walk

static const unsigned int HASHPART = 2;

// The two bytes of a hash that a slot keeps: both halves folded, so that
// names whose probes start at one slot seldom share them.
static unsigned long Part(unsigned long hash)
{
    return ((hash >> 16) ^ hash) & 0xFFFF;
}

// The position kept in slot i, plus 1 (0: empty), and its part of a hash.
static unsigned long Where(const WalkLevel &l, unsigned long i, unsigned long *part)
{
    unsigned long offset = i * (l.at + HASHPART);
    *part = TABLE_Get(l.set, offset + l.at, HASHPART);
    return TABLE_Get(l.set, offset, l.at);
}

// Counts section's file lines, read as the one-by-one test in /R reads
// them; the bytes they span in *span. False when the archive failed to
// read.
static bool Count(const Card *section, unsigned long *count, unsigned long *span)
{
    Card seek;
    seek.jump = section->jump;
    dos::rewind(FileWork);
    FILE_Section(&seek);
    unsigned long n = 0;
    while (FILE_ReadName() != 0)
        n++;
    *count = n;
    *span = (unsigned long)(FILE_Jump() - section->jump);
    return !dos::ferror(FileWork);
}

// Reads section's set into l: each file line entered with the position it
// reads again from (a line that is there twice takes two slots, of which
// the first answers). A store without room for the set in any form, even
// with the index at its tightest, ends the run. False when the archive
// failed to read: a set read past a fault would stay in use after a later
// rewind has cleared the fault, while the one-by-one scan meets the fault
// afresh.
static bool Read(WalkLevel &l, const Card *section)
{
    unsigned long count, span;
    if (!Count(section, &count, &span))
        return false;
    l.at = (unsigned char)TABLE_Width(span + 1);
    for (;;) {
        l.set = TABLE_New(count, l.at + HASHPART, 0, &l.size);
        if (l.set != 0)
            break;
        if (!INDEX_Shrink())
            error(ERR_MEMORY);
    }
    Card seek;
    seek.jump = section->jump;
    dos::rewind(FileWork);
    FILE_Section(&seek);
    unsigned long entered = 0;
    for (;;) {
        long at = FILE_Jump();
        const char *line = FILE_ReadName();
        if (line == 0 || ++entered > count)
            break;
        unsigned long hash = dos::strhash(line), part;
        TableProbe p = TABLE_First(hash, l.size);
        while (Where(l, p.slot, &part) != 0)
            TABLE_Next(p);
        unsigned long offset = p.slot * (l.at + HASHPART);
        TABLE_Put(l.set, offset, l.at, (unsigned long)(at - section->jump) + 1);
        TABLE_Put(l.set, offset + l.at, HASHPART, Part(hash));
    }
    if (entered != count || dos::ferror(FileWork)) {
        dos::store_free(l.set);
        l.set = 0;
        return false;
    }
    return true;
}

// Whether the section's next line in l's order is name: 1, and the line
// after it is the next; 0 when it is not, or the section has no more; -1
// when the archive failed to read.
static int InOrder(WalkLevel &l, const char *name)
{
    Card seek;
    seek.jump = l.next;
    FILE_Section(&seek);
    const char *line = FILE_ReadName();
    if (dos::ferror(FileWork))
        return -1;
    if (line == 0 || dos::strcmp(line, name) != 0)
        return 0;
    l.next = FILE_Jump();
    return 1;
}

// Whether the line read from at is name; -1 when the archive failed to read.
static int Same(long at, const char *name)
{
    Card seek;
    seek.jump = at;
    FILE_Section(&seek);
    const char *line = FILE_ReadStr();
    if (dos::ferror(FileWork))
        return -1;
    return dos::strcmp(line, name) == 0;
}

static void Drop(WalkLevel &l)
{
    dos::store_free(l.set);
    l.set = 0;
    l.state = UNREAD;
}

void WALKSET_Enter()
{
    depth++;
    if (depth <= LEVELS)
        Drop(levels[depth]);
}

void WALKSET_Leave()
{
    if (depth <= 0)
        return;
    if (depth <= LEVELS)
        Drop(levels[depth]);
    depth--;
}

int WALKSET_Find(const Card *section, const char *name)
{
    if (plainscan || depth <= 0 || depth > LEVELS)
        return -1;
    WalkLevel &l = levels[depth];
    if (l.state == UNREAD || l.jump != section->jump) {
        Drop(l);
        l.jump = section->jump;
        l.next = section->jump;
        l.state = IN_ORDER;
    }
    if (l.state == IN_ORDER) {
        int known = InOrder(l, name);
        if (known == 1)
            return 1;
        l.state = known == 0 && Read(l, section) ? READ : UNAVAILABLE;
    }
    if (l.state != READ)
        return -1;
    unsigned long hash = dos::strhash(name), part, want = Part(hash);
    for (TableProbe p = TABLE_First(hash, l.size);; TABLE_Next(p)) {
        unsigned long at = Where(l, p.slot, &part);
        if (at == 0)
            return 0;
        if (part == want) {
            int same = Same(l.jump + (long)(at - 1), name);
            if (same != 0)
                return same;
        }
    }
}

void WALKSET_Delete()
{
    for (int i = 0; i <= LEVELS; i++)
        Drop(levels[i]);
    depth = 0;
}
