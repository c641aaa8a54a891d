// A hash index over the directory list: each key leads to the first record
// that holds it, so a search costs a few comparisons instead of a pass over
// the whole list. It is only an aid, built at the first search: when its
// memory cannot be had, searches scan the list as they always could.
#ifndef ZORNIK_CATALOGUE_INDEX_H
#define ZORNIK_CATALOGUE_INDEX_H

#include "catalogue/list.h"

// 1 and the first record of equal key in *found, 0 when no record holds the
// key, -1 when there is no index for the list as it stands (the caller
// scans it).
int INDEX_Find(const char *key, dos::block *found);
// Frees the index; the next search builds it afresh.
void INDEX_Delete();

#endif
