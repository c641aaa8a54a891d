// The directory list: append, search by exact key, free.
#include "catalogue/index.h"
#include "catalogue/list.h"
#include "catalogue/names.h"
#include "control/control.h"
#include "control/state.h"
#include "datafiles/archive.h"
#include "platform/system.h"

void LIST_Create(char *name)
{
    if (capf == 0) {
        capf = (Card *)dos::malloc(sizeof(Card));
        pf = capf;
    } else {
        qf = (Card *)dos::malloc(sizeof(Card));
        // A failed allocation leaves a null pointer here, so the list stays
        // whole for LIST_Delete.
        pf->pointer = qf;
        pf = qf;
    }
    if (pf == 0)
        error(0);
    pf->pointer = 0;
    if ((option[1] == 1 || option[2] == 1) && FileWork != 0)
        pf->jump = FILE_Jump();
    else
        pf->jump = 0;
    dos::strcpy(pf->subpath, name);
}

char plainscan;

// Frees the list and the aids built over it.
void LIST_Delete()
{
    INDEX_Delete();
    NAMES_Delete();
    pf = capf;
    while (capf != 0) {
        capf = pf->pointer;
        dos::free(pf);
        pf = capf;
    }
}

// Finds the first record whose key equals name, byte for byte: through the
// index when there is one, else by a pass from the head.
char LIST_Search(Card *valuef, char *name)
{
    char path_Ok = 0;
    if (!plainscan) {
        int known = INDEX_Find(name, &qf);
        if (known >= 0) {
            if (known)
                dos::memcpy(valuef, qf, sizeof(Card));
            return (char)known;
        }
    }
    qf = capf;
    while (qf != 0) {
        if (dos::strcmp(qf->subpath, name) == 0) {
            path_Ok = 1;
            break;
        }
        qf = qf->pointer;
    }
    if (path_Ok)
        dos::memcpy(valuef, qf, sizeof(Card));
    return path_Ok;
}
