// The directory list's hash index: a table (catalogue/table.h) of record
// references in one block of the store, sized for the records there are,
// at most half full where the store has room for that. Only the first
// record of each key is entered, which is the record a search must find.
// The index is built from the whole list at the first search, when every
// append has been made; a list that changed since is indexed again. The
// tables' own operations follow, for the name sets too.
#include "catalogue/index.h"
#include "catalogue/table.h"
#include "control/control.h"
#include "control/state.h"
#include "platform/store.h"
#include "platform/system.h"

static dos::block slots;     // 0 while there is no index
static unsigned long size;   // slots in the table
static unsigned int width;   // bytes of a slot
static int form;             // TABLE_FORMS - 1 once the name sets need the room
static unsigned long count;  // records indexed
static dos::block head;      // the list's first and last records when it was indexed
static dos::block tail;

static dos::block Slot(unsigned long i)
{
    return (dos::block)TABLE_Get(slots, i * width, width);
}

// The slot that holds key, or the empty slot where it would go.
static unsigned long Probe(const char *key)
{
    for (TableProbe p = TABLE_First(dos::strhash(key), size);; TABLE_Next(p)) {
        dos::block record = Slot(p.slot);
        if (record == 0 || dos::store_compare(record, CARD_KEY, key) == 0)
            return p.slot;
    }
}

// Indexes the list from capf. A store without room for the table, however
// full, ends the run: a search per entry through the whole list would
// take hours on a large drive.
static void Build()
{
    count = 0;
    dos::block last = 0, largest = 0;
    for (dos::block r = capf; r != 0; r = LIST_After(r)) {
        count++;
        last = r;
        if (r > largest)
            largest = r;
    }
    width = TABLE_Width(largest);
    slots = TABLE_New(count, width, form, &size);
    if (slots == 0)
        error(ERR_MEMORY);
    Card c;
    for (dos::block r = capf; r != 0; r = c.pointer) {
        dos::store_read(r, 0, &c, sizeof c);
        unsigned long i = Probe(c.subpath);
        if (Slot(i) == 0)  // an earlier record of this key stays the one found
            TABLE_Put(slots, i * width, width, r);
    }
    head = capf;
    tail = last;
}

int INDEX_Find(const char *key, dos::block *found)
{
    if (slots != 0 && (head != capf || LIST_After(tail) != 0))
        INDEX_Delete();  // the list changed since it was indexed
    if (capf == 0) {
        *found = 0;
        return 0;
    }
    if (slots == 0)
        Build();
    *found = Slot(Probe(key));
    return *found != 0;
}

int INDEX_Shrink()
{
    form = TABLE_FORMS - 1;
    if (slots == 0 || size <= TABLE_Slots(count, form))
        return 0;
    dos::store_free(slots);
    slots = 0;
    Build();
    return 1;
}

void INDEX_Delete()
{
    dos::store_free(slots);
    slots = 0;
    size = 0;
    head = tail = 0;
    form = 0;
}

// ---- the tables (catalogue/table.h) -------------------------------------------

unsigned int TABLE_Width(unsigned long largest)
{
    unsigned int width = 1;
    while (width < sizeof largest && (largest >> (8 * width)) != 0)
        width++;
    return width;
}

unsigned long TABLE_Get(dos::block b, unsigned long offset, unsigned int n)
{
    unsigned char bytes[sizeof(unsigned long)] = {};
    dos::store_read(b, offset, bytes, n);
    unsigned long v = 0;
    while (n > 0)
        v = (v << 8) | bytes[--n];
    return v;
}

void TABLE_Put(dos::block b, unsigned long offset, unsigned int n, unsigned long v)
{
    unsigned char bytes[sizeof(unsigned long)];
    for (unsigned int i = 0; i < n; i++, v >>= 8)
        bytes[i] = (unsigned char)v;
    dos::store_write(b, offset, bytes, n);
}

TableProbe TABLE_First(unsigned long hash, unsigned long size)
{
    TableProbe p;
    p.size = size;
    hash &= 0xFFFFFFFFUL;
    p.slot = hash % size;
    p.step = 1 + hash / size % (size - 1);
    return p;
}

void TABLE_Next(TableProbe &p)
{
    p.slot = p.step < p.size - p.slot ? p.slot + p.step : p.slot - (p.size - p.step);
}

// The smallest prime from n on (n at least 2).
static unsigned long Prime(unsigned long n)
{
    for (;; n++) {
        bool prime = true;
        for (unsigned long d = 2; prime && d <= n / d; d++)
            prime = n % d != 0;
        if (prime)
            return n;
    }
}

unsigned long TABLE_Slots(unsigned long count, int form)
{
    // Twentieths of the entries that the slots number.
    static const unsigned char LOADS[TABLE_FORMS] = {40, 30, 26, 24, 22, 21};
    return Prime(count * LOADS[form] / 20 + 2);
}

dos::block TABLE_New(unsigned long count, unsigned int width, int form, unsigned long *size)
{
    if (count > 0x3FFFFFFUL)
        return 0;
    for (int i = form; i < TABLE_FORMS; i++) {
        unsigned long slots = TABLE_Slots(count, i);
        if (slots > 0xFFFFFFFFUL / width)
            continue;
        dos::block b = dos::store_new(slots * width);
        if (b != 0) {
            *size = slots;
            return b;
        }
    }
    return 0;
}
