// The directory list: one Card per directory of the drive, in the order of
// their appends. Only directories are held in memory; file names stay on
// disk. The records live in the platform's store (platform/store.h) and
// are reached by copies: a search or a walk fills a Card of the caller's.
// Whoever appends says where the record's section lies, so the list reads
// neither the command line nor the archive.
#ifndef ZORNIK_CATALOGUE_LIST_H
#define ZORNIK_CATALOGUE_LIST_H

#include "platform/store.h"

// The key comes last: a record keeps only the bytes up to its key's
// terminator, so a short path takes a short record.
struct Card {
    long jump;           // archive position of the section's file lines
    dos::block pointer;  // the next record; 0 in the last one
    char subpath[80];    // the key: a directory path, or a path line's text
};

// Where a record's key begins in its stored bytes.
const unsigned int CARD_KEY = __builtin_offsetof(Card, subpath);

// 1 makes every search scan the list from its head and every section test
// read the section's lines afresh, the straightforward way that the fast
// aids (index.h, walksets.h) must agree with byte for byte. 0 at load.
extern char plainscan;

// Appends a record with the key name and the archive position jump of its
// section's file lines: the reader passes where it stands in the archive,
// the walk of /C, which has no archive to point into, 0.
void LIST_Create(char *name, long jump);
void LIST_Delete();
char LIST_Search(Card *valuef, char *name);
// The walks: a copy of the first record, then of the record after the one
// copied into valuef. 1 with the copy, or 0 at the end, valuef unchanged.
char LIST_First(Card *valuef);
char LIST_Next(Card *valuef);
// The bytes of the store that a record with the key name takes.
unsigned long LIST_Size(const char *name);
// The record after the one at record, or 0.
dos::block LIST_After(dos::block record);

#endif
