// The directory list's hash index: open addressing over a power-of-two table
// of record pointers, at most half full, in one block. Only the first record
// of each key is entered, which is the record a search must find. The index
// is built from the whole list at the first search, when every append has
// been made; a list that changed since is indexed again.
#include "catalogue/index.h"
#include "control/state.h"
#include "platform/system.h"

namespace {

Card **slots;     // 0 while there is no index
unsigned int size;  // slots in the table, a power of two
Card *head;       // the list's first and last records when it was indexed
Card *tail;
char failed;      // the memory for this list's index could not be had

// 32-bit FNV-1a: keys that share long prefixes still spread well.
unsigned long Hash(const char *key)
{
    unsigned long h = 2166136261UL;
    for (const unsigned char *c = (const unsigned char *)key; *c; c++) {
        h ^= *c;
        h = (h * 16777619UL) & 0xFFFFFFFFUL;
    }
    return h;
}

// The slot that holds key, or the empty slot where it would go.
Card **Probe(const char *key)
{
    unsigned int i = (unsigned int)Hash(key) & (size - 1);
    while (slots[i] != 0 && dos::strcmp(slots[i]->subpath, key) != 0)
        i = (i + 1) & (size - 1);
    return &slots[i];
}

// Indexes the list from capf. False when the table does not fit in memory
// (or its size in bytes not in the allocator's argument).
bool Build()
{
    unsigned int count = 0;
    Card *last = 0;
    for (Card *c = capf; c != 0; c = c->pointer) {
        count++;
        last = c;
    }
    unsigned int n = 8;
    while (n < count * 2) {
        if (n * 2 < n)
            return false;
        n *= 2;
    }
    unsigned int bytes = n * (unsigned int)sizeof(Card *);
    if (bytes / (unsigned int)sizeof(Card *) != n)
        return false;
    slots = (Card **)dos::malloc(bytes);
    if (slots == 0)
        return false;
    size = n;
    for (unsigned int i = 0; i < n; i++)
        slots[i] = 0;
    for (Card *c = capf; c != 0; c = c->pointer) {
        Card **s = Probe(c->subpath);
        if (*s == 0)
            *s = c;  // an earlier record of this key stays the one found
    }
    head = capf;
    tail = last;
    return true;
}

}  // namespace

int INDEX_Find(const char *key, Card **found)
{
    if (slots != 0 && (head != capf || tail->pointer != 0))
        INDEX_Delete();  // the list changed since it was indexed
    if (capf == 0)
        return -1;
    if (slots == 0) {
        if (failed || !Build()) {
            failed = 1;
            return -1;
        }
    }
    *found = *Probe(key);
    return *found != 0;
}

void INDEX_Delete()
{
    if (slots != 0)
        dos::free(slots);
    slots = 0;
    size = 0;
    head = tail = 0;
    failed = 0;
}
