// The file names of the archive sections that the /R walk is in: one set
// per level of the walk, read from the section once when the level's first
// file is judged and freed when the walk leaves the level. A set holds
// where each name stands in the archive, not the name: a name found in it
// is read back from there and compared. A store without room for a set
// ends the run with the memory error; where the archive fails to read, the
// caller reads the section's lines, which meets the fault afresh.
#ifndef ZORNIK_CATALOGUE_WALKSETS_H
#define ZORNIK_CATALOGUE_WALKSETS_H

#include "catalogue/list.h"

// The walk goes one level down, into the directory it has just entered.
void WALKSET_Enter();
// The walk leaves the level: its set is freed.
void WALKSET_Leave();
// Whether name stands among the file lines of section's part of the
// archive: 1 or 0, or -1 when this level has no set for it (outside a walk,
// or the archive failed to read). Moves the archive reader.
int WALKSET_Find(const Card *section, const char *name);
// Frees every set and forgets the walk's levels.
void WALKSET_Delete();

#endif
