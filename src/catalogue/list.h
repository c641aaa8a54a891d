// The directory list: one Card per directory of the drive, in the order of
// their appends. Only directories are held in memory; file names stay on
// disk.
#ifndef ZORNIK_CATALOGUE_LIST_H
#define ZORNIK_CATALOGUE_LIST_H

struct Card {
    char subpath[80];  // the key: a directory path, or a path line's text
    long jump;         // archive position of the section's file lines
    Card *pointer;     // the next record; 0 in the last one
};

// 1 makes every search scan the list from its head and every section test
// read the section's lines afresh, the straightforward way that the fast
// aids (index.h, names.h) must agree with byte for byte. 0 at load.
extern char plainscan;

void LIST_Create(char *name);
void LIST_Delete();
char LIST_Search(Card *valuef, char *name);

#endif
