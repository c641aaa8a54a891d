// A hash index over the directory list: each key leads to the first record
// that holds it, so a search costs a few comparisons instead of a pass over
// the whole list. It is built at the first search; a store without room
// for it ends the run with the memory error.
#ifndef ZORNIK_CATALOGUE_INDEX_H
#define ZORNIK_CATALOGUE_INDEX_H

#include "catalogue/list.h"

// 1 and the first record of equal key in *found, 0 (and 0 there) when no
// record holds the key.
int INDEX_Find(const char *key, dos::block *found);
// Builds the index again in its tightest form, so that the room it gave
// back serves others; 0 when that gives nothing back. It stays so until
// INDEX_Delete.
int INDEX_Shrink();
// Frees the index; the next search builds it afresh.
void INDEX_Delete();

#endif
