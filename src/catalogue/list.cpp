// The directory list: append, search by exact key, walk, free.
#include "catalogue/index.h"
#include "catalogue/list.h"
#include "catalogue/walksets.h"
#include "control/control.h"
#include "control/state.h"
#include "platform/store.h"
#include "platform/system.h"

char plainscan;

// The last search and what it found: /R asks for a directory's key once
// for every file in it. Forgotten whenever the list changes.
static char last_key[80];
static char last_known = -1;  // -1: nothing remembered
static Card last_card;

static void Remember(const char *name, char found, const Card *card)
{
    if (plainscan || dos::strlen(name) >= (int)sizeof last_key)
        return;
    dos::strcpy(last_key, name);
    last_known = found;
    if (found)
        dos::memcpy(&last_card, card, sizeof last_card);
}

unsigned long LIST_Size(const char *name)
{
    return CARD_KEY + (unsigned long)dos::strlen(name) + 1;
}

dos::block LIST_After(dos::block record)
{
    dos::block next = 0;
    dos::store_read(record, __builtin_offsetof(Card, pointer), &next, sizeof next);
    return next;
}

// A record that cannot be had ends the run; the list stays whole for
// LIST_Delete, since nothing points at a record before it is written.
void LIST_Create(char *name, long jump)
{
    Card c;
    c.pointer = 0;
    c.jump = jump;
    dos::strcpy(c.subpath, name);
    unsigned long size = LIST_Size(name);
    qf = dos::store_new(size);
    if (qf == 0)
        error(ERR_MEMORY);
    dos::store_write(qf, 0, &c, (unsigned int)size);
    last_known = -1;
    if (capf == 0)
        capf = qf;
    else
        dos::store_write(pf, __builtin_offsetof(Card, pointer), &qf, sizeof qf);
    pf = qf;
}

// Frees the list and the aids built over it.
void LIST_Delete()
{
    INDEX_Delete();
    WALKSET_Delete();
    dos::store_free_all();
    last_known = -1;
    capf = 0;
    pf = 0;
}

// Finds the first record whose key equals name, byte for byte: as the last
// search found it, or through the index; with plainscan by a pass from the
// head.
char LIST_Search(Card *valuef, char *name)
{
    char path_Ok = 0;
    if (!plainscan && last_known >= 0 && dos::strcmp(last_key, name) == 0) {
        if (last_known)
            dos::memcpy(valuef, &last_card, sizeof(Card));
        return last_known;
    }
    if (!plainscan) {
        char known = (char)INDEX_Find(name, &qf);
        if (known)
            dos::store_read(qf, 0, valuef, sizeof(Card));
        Remember(name, known, valuef);
        return known;
    }
    qf = capf;
    while (qf != 0) {
        if (dos::store_compare(qf, CARD_KEY, name) == 0) {
            path_Ok = 1;
            break;
        }
        qf = LIST_After(qf);
    }
    if (path_Ok)
        dos::store_read(qf, 0, valuef, sizeof(Card));
    Remember(name, path_Ok, valuef);
    return path_Ok;
}

char LIST_First(Card *valuef)
{
    if (capf == 0)
        return 0;
    dos::store_read(capf, 0, valuef, sizeof(Card));
    return 1;
}

char LIST_Next(Card *valuef)
{
    dos::block next = valuef->pointer;
    if (next == 0)
        return 0;
    dos::store_read(next, 0, valuef, sizeof(Card));
    return 1;
}
