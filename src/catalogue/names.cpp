// Sets of a section's file names, for the /R walk. A set is one block of
// the store: a power-of-two table, at most half full, of slots that hold a
// name's hash and the archive position from which its line reads again
// (0 for an empty slot). The section is read twice, once to count its
// lines and once to fill the table; a name whose hash matches is read back
// from the archive, so the answer is exact.
#include "catalogue/names.h"
#include "control/state.h"
#include "datafiles/archive.h"
#include "platform/store.h"
#include "platform/stream.h"
#include "platform/system.h"

namespace {

struct Slot {
    long at;             // where the line reads again, as a Card's jump; 0: empty
    unsigned long hash;
};

// A level of the walk, and what it knows of the section its files belong to.
enum { UNREAD, READ, UNAVAILABLE };
struct Level {
    char state;
    long jump;           // the section the set was read from
    dos::block set;
    unsigned long size;  // slots in the set's table
};

// Deeper walks than the current directory's length limit allows do not
// occur; any that did would simply read the sections' lines.
const int LEVELS = 40;
Level levels[LEVELS + 1];
int depth;  // 0 outside a walk

Slot Get(const Level &l, unsigned long i)
{
    Slot s = {0, 0};
    dos::store_read(l.set, i * sizeof(Slot), &s, sizeof s);
    return s;
}

// Enters the line read from at; a line that is there twice takes two slots,
// of which the first answers.
void Insert(const Level &l, const char *line, long at)
{
    Slot s;
    s.at = at;
    s.hash = dos::strhash(line);
    unsigned long i = s.hash & (l.size - 1);
    while (Get(l, i).at != 0)
        i = (i + 1) & (l.size - 1);
    dos::store_write(l.set, i * sizeof(Slot), &s, sizeof s);
}

// Reads the file lines of section with the reader of the one-by-one test
// in /R, so both see the same lines, and enters each into fill's set (when
// fill is not 0); counts them into count. False when there are more than
// fill's table may take: the section read differently the second time.
bool ReadSection(const Card *section, const Level *fill, unsigned long *count)
{
    *count = 0;
    Card seek;
    seek.jump = section->jump;
    dos::rewind(FileWork);
    FILE_Section(&seek);
    for (;;) {
        long at = FILE_Jump();
        const char *line = FILE_ReadName();
        if (line == 0)
            break;
        (*count)++;
        if (fill != 0) {
            if (*count * 2 > fill->size)
                return false;
            Insert(*fill, line, at);
        }
    }
    return true;
}

// Reads section's set into l; false when its memory cannot be had.
bool Read(Level &l, const Card *section)
{
    unsigned long count;
    ReadSection(section, 0, &count);
    // A set read past a fault would stay in use after a later rewind has
    // cleared the fault; the one-by-one scan meets the fault afresh.
    if (dos::ferror(FileWork))
        return false;
    if (count > 0x0FFFFFFUL)
        return false;
    unsigned long n = 8;
    while (n < count * 2)
        n *= 2;
    l.set = dos::store_new(n * sizeof(Slot));
    if (l.set == 0)
        return false;
    l.size = n;
    unsigned long again;
    if (!ReadSection(section, &l, &again) || again != count || dos::ferror(FileWork)) {
        dos::store_free(l.set);
        l.set = 0;
        return false;
    }
    return true;
}

// Whether the line read from at is name; -1 when the archive failed to read.
int Same(long at, const char *name)
{
    Card seek;
    seek.jump = at;
    FILE_Section(&seek);
    const char *line = FILE_ReadStr();
    if (dos::ferror(FileWork))
        return -1;
    return dos::strcmp(line, name) == 0;
}

void Drop(Level &l)
{
    dos::store_free(l.set);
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
        l.state = Read(l, section) ? READ : UNAVAILABLE;
    }
    if (l.state != READ)
        return -1;
    unsigned long hash = dos::strhash(name);
    for (unsigned long i = hash & (l.size - 1);; i = (i + 1) & (l.size - 1)) {
        Slot s = Get(l, i);
        if (s.at == 0)
            return 0;
        if (s.hash == hash) {
            int same = Same(s.at, name);
            if (same != 0)
                return same;
        }
    }
}

void NAMES_Delete()
{
    for (int i = 0; i <= LEVELS; i++)
        Drop(levels[i]);
    depth = 0;
}
