// The /R walk's sets of a section's file names, one per level. A set is one
// block of the store: a power-of-two table, at most half full, of slots that
// hold a name's hash and the archive position from which its line reads
// again (0 for an empty slot). The section is read once; the table doubles
// as it fills. A name whose hash matches is read back from the archive, so
// the answer is exact.
#include "catalogue/walksets.h"
#include "control/state.h"
#include "datafiles/archive.h"
#include "platform/store.h"
#include "platform/stream.h"
#include "platform/system.h"

struct NameSlot {
    long at;  // where the line reads again, as a Card's jump; 0: empty
    unsigned long hash;
};

// A level of the walk, and what it knows of the section its files belong to.
enum { UNREAD, READ, UNAVAILABLE };
struct WalkLevel {
    char state;
    long jump;  // the section the set was read from
    dos::block set;
    unsigned long size;  // slots in the set's table
};

// Deeper walks than the current directory's length limit allows do not
// occur; any that did would simply read the sections' lines.
static const int LEVELS = 40;
static WalkLevel levels[LEVELS + 1];
static int depth;  // 0 outside a walk

static NameSlot Get(const WalkLevel &l, unsigned long i)
{
    NameSlot s = {0, 0};
    dos::store_read(l.set, i * sizeof(NameSlot), &s, sizeof s);
    return s;
}

// Puts s into the first free slot from its hash on.
static void Place(const WalkLevel &l, const NameSlot &s)
{
    unsigned long i = s.hash & (l.size - 1);
    while (Get(l, i).at != 0)
        i = (i + 1) & (l.size - 1);
    dos::store_write(l.set, i * sizeof(NameSlot), &s, sizeof s);
}

// Doubles l's table, its slots moved over; false (l as it was) when the
// store has no room for it.
static bool Grow(WalkLevel &l)
{
    if (l.size > 0x0FFFFFFUL)
        return false;
    WalkLevel bigger = l;
    bigger.size = l.size * 2;
    bigger.set = dos::store_new(bigger.size * sizeof(NameSlot));
    if (bigger.set == 0)
        return false;
    for (unsigned long i = 0; i < l.size; i++) {
        NameSlot s = Get(l, i);
        if (s.at != 0)
            Place(bigger, s);
    }
    dos::store_free(l.set);
    l.set = bigger.set;
    l.size = bigger.size;
    return true;
}

// Reads section's set into l: its file lines, read by the reader of the
// one-by-one test in /R so both see the same lines, each entered with the
// position it reads again from (a line that is there twice takes two
// slots, of which the first answers). False when its memory cannot be
// had, or the archive failed to read: a set read past a fault would stay
// in use after a later rewind has cleared the fault, while the one-by-one
// scan meets the fault afresh.
static bool Read(WalkLevel &l, const Card *section)
{
    l.size = 32;
    l.set = dos::store_new(l.size * sizeof(NameSlot));
    if (l.set == 0)
        return false;
    unsigned long count = 0;
    Card seek;
    seek.jump = section->jump;
    dos::rewind(FileWork);
    FILE_Section(&seek);
    bool whole = true;
    for (;;) {
        NameSlot s;
        s.at = FILE_Jump();
        const char *line = FILE_ReadName();
        if (line == 0)
            break;
        // At most half full.
        if (++count * 2 > l.size && !Grow(l)) {
            whole = false;
            break;
        }
        s.hash = dos::strhash(line);
        Place(l, s);
    }
    if (!whole || dos::ferror(FileWork)) {
        dos::store_free(l.set);
        l.set = 0;
        return false;
    }
    return true;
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
        l.state = Read(l, section) ? READ : UNAVAILABLE;
    }
    if (l.state != READ)
        return -1;
    unsigned long hash = dos::strhash(name);
    for (unsigned long i = hash & (l.size - 1);; i = (i + 1) & (l.size - 1)) {
        NameSlot s = Get(l, i);
        if (s.at == 0)
            return 0;
        if (s.hash == hash) {
            int same = Same(s.at, name);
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
