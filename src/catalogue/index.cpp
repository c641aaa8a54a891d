// The directory list's hash index: open addressing over a power-of-two table
// of record references, at most half full (three quarters where the store
// has no room for that), in one block of the store. Only
// the first record of each key is entered, which is the record a search
// must find. The index is built from the whole list at the first search,
// when every append has been made; a list that changed since is indexed
// again.
#include "catalogue/index.h"
#include "control/state.h"
#include "platform/store.h"
#include "platform/system.h"

static dos::block slots;    // 0 while there is no index
static unsigned long size;  // slots in the table, a power of two
static dos::block head;     // the list's first and last records when it was indexed
static dos::block tail;
static char failed;  // the memory for this list's index could not be had

static const unsigned int SLOT = sizeof(dos::block);

static dos::block Slot(unsigned long i)
{
    dos::block record = 0;
    dos::store_read(slots, i * SLOT, &record, SLOT);
    return record;
}

// The slot that holds key, or the empty slot where it would go.
static unsigned long Probe(const char *key)
{
    unsigned long i = dos::strhash(key) & (size - 1);
    for (;;) {
        dos::block record = Slot(i);
        if (record == 0 || dos::store_compare(record, CARD_KEY, key) == 0)
            return i;
        i = (i + 1) & (size - 1);
    }
}

// Indexes the list from capf. False when the table does not fit in the
// store (or its size in bytes not in an unsigned long).
static bool Build()
{
    unsigned long count = 0;
    dos::block last = 0;
    for (dos::block r = capf; r != 0; r = LIST_After(r)) {
        count++;
        last = r;
    }
    unsigned long n = 8;
    while (n < count * 2) {
        if (n * 2 < n)
            return false;
        n *= 2;
    }
    if (n * SLOT / SLOT != n)
        return false;
    slots = dos::store_new(n * SLOT);
    if (slots == 0 && n / 2 >= count + count / 3 + 1) {
        n /= 2;
        slots = dos::store_new(n * SLOT);
    }
    if (slots == 0)
        return false;
    size = n;
    Card c;
    for (dos::block r = capf; r != 0; r = c.pointer) {
        dos::store_read(r, 0, &c, sizeof c);
        unsigned long i = Probe(c.subpath);
        if (Slot(i) == 0)  // an earlier record of this key stays the one found
            dos::store_write(slots, i * SLOT, &r, SLOT);
    }
    head = capf;
    tail = last;
    return true;
}

int INDEX_Find(const char *key, dos::block *found)
{
    if (slots != 0 && (head != capf || LIST_After(tail) != 0))
        INDEX_Delete();  // the list changed since it was indexed
    if (capf == 0)
        return -1;
    if (slots == 0) {
        if (failed || !Build()) {
            failed = 1;
            return -1;
        }
    }
    *found = Slot(Probe(key));
    return *found != 0;
}

void INDEX_Delete()
{
    dos::store_free(slots);
    slots = 0;
    size = 0;
    head = tail = 0;
    failed = 0;
}
