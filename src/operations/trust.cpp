// /R and /M: whether the drive's directories are their owner's alone. /R
// judges every entry by its name. Where another user may rename what a
// directory holds, they can give the owner's entries names that the
// archive does not list, which /R then deletes, and put their own under
// the names it lists, which /R keeps and /M finds in place.
#include "catalogue/list.h"
#include "control/control.h"
#include "control/state.h"
#include "operations/job.h"
#include "platform/console.h"
#include "platform/disk.h"
#include "platform/system.h"

// The line names the directory, why and what mends it.
static void TRUST_Refuse(const char *path, char refuse)
{
    if (refuse)
        error(ERR_DESTINATION, "trust", path);
    if (dos::warning("trust", path, "", 0))
        STATUS_Start();  // the progress line goes on below the warning
}

// The directory of a section's key ("C:\DOS\" and 0xFE) into path[80]; 0
// for the root and for a key of another drive, whose directories the run
// does not walk.
static int TRUST_Path(char *path, const char *key)
{
    if ((key[0] & ~0x20) != 'C' + drive || key[1] != ':' || key[2] != '\\')
        return 0;
    dos::strcpy(path, key);
    int len = dos::strlen(path);
    if (path[len - 1] == (char)0xFE)
        path[--len] = 0;
    if (path[len - 1] == '\\')
        path[--len] = 0;
    return len > 2;
}

void TRUST_Drive(char refuse)
{
    char root[4] = {(char)('C' + drive), ':', '\\', 0};
    if (dos::trusteddir(root) != 0) {
        TRUST_Refuse(root, refuse);
        return;
    }
    char path[80];
    Card temp;
    for (char more = LIST_First(&temp); more; more = LIST_Next(&temp))
        if (TRUST_Path(path, temp.subpath) && dos::trusteddir(path) != 0) {
            TRUST_Refuse(path, refuse);
            return;
        }
}

void TRUST_Entered()
{
    if (dos::trustedcwd() == 0)
        return;
    char path[80];
    if (dos::getcwd(path, 80) == 0)
        error(ERR_SYSTEM, "trust", ".");
    TRUST_Refuse(path, 1);
}
