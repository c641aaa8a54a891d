// Open-addressed tables in one block of the store, shared by the index and
// the name sets. A slot is a few bytes, as many as its largest value needs
// (a record reference takes three on DOS), stored low byte first; an empty
// slot is all zero. A table's size is a prime and a key's probes step by an
// amount of its own (double hashing), so that a table 95 % full still
// answers in a few probes: where memory is short a table takes less room
// rather than leave the questions to a pass per entry. Its size is known
// before it is filled, so no table ever grows. The index, their first user,
// holds these operations (catalogue/index.cpp).
#ifndef ZORNIK_CATALOGUE_TABLE_H
#define ZORNIK_CATALOGUE_TABLE_H

#include "platform/store.h"

// The bytes that values up to largest take.
unsigned int TABLE_Width(unsigned long largest);
// n bytes at offset of b, low byte first.
unsigned long TABLE_Get(dos::block b, unsigned long offset, unsigned int n);
void TABLE_Put(dos::block b, unsigned long offset, unsigned int n, unsigned long v);
// A table's probes for one hash: the first slot, then a step apart, both
// taken from the hash (its remainder and its quotient by the size).
struct TableProbe {
    unsigned long slot;
    unsigned long step;
    unsigned long size;
};
TableProbe TABLE_First(unsigned long hash, unsigned long size);
void TABLE_Next(TableProbe &p);

// The forms of a table, roomiest first: at most half full, down to 95 %.
const int TABLE_FORMS = 6;
// The slots of a table of the form for count entries.
unsigned long TABLE_Slots(unsigned long count, int form);
// A zeroed table for count entries of width bytes each, in the roomiest
// form from form on that the store has room for. The block, its slots in
// *size; 0 when not even the tightest fits.
dos::block TABLE_New(unsigned long count, unsigned int width, int form, unsigned long *size);

#endif
