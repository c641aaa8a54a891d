// /M: test every directory and file that the archive records and log each
// one that no longer exists. Nothing on the drive changes but the log.
#include "control/control.h"
#include "control/state.h"
#include "datafiles/archive.h"
#include "datafiles/log.h"
#include "operations/job.h"
#include "operations/operations.h"
#include "platform/console.h"
#include "platform/disk.h"
#include "platform/stream.h"
#include "platform/system.h"

// A path of two characters is a drive's root, which is never reported.
static void LookNoIs(char *name, int isafile)
{
    if (dos::strlen(name) == 2)
        return;
    FILE_LogEntry(isafile == 0 ? LOG_DIR_MISSING : LOG_FILE_MISSING, name);
}

// The existence test. A path that names another drive is not looked at:
// the report speaks of the target drive only.
static int LookExists(const char *path)
{
    if (path[0] != 0 && path[1] == ':' && (path[0] & ~0x20) != 'C' + drive)
        return 0;
    return dos::access(path, 0) == 0;
}

// Tests the file namefile of the directory namepath. Paths from a damaged
// archive may run past 80 characters; they are built whole in a larger
// buffer, so the miss line names what the archive holds.
static void LookFile(const char *namepath, const char *namefile)
{
    char destino[160];
    dos::strcpy(destino, namepath);
    dos::strappend(destino, namefile, 160);
    if (!LookExists(destino))
        LookNoIs(destino, 1);
}

static void LookPath(char *namepath, Card *temp)
{
    char destino[80];

    Status();
    dos::strcpy(destino, namepath);
    int len = dos::strlen(destino);
    if (len > 0)
        destino[len - 1] = 0;
    if (!LookExists(destino))
        LookNoIs(destino, 0);

    FILE_Section(temp);
    for (const char *namefile = FILE_ReadName(); namefile != 0; namefile = FILE_ReadName()) {
        // A line that a read fault cut short comes together with the end,
        // as a last line without a line end does, and is no name.
        if (final != 0)
            FILE_CheckRead();
        LookFile(namepath, namefile);
        if (final == 0)
            Status();  // a step per line read to its line end
    }
}

static void LookAll()
{
    char namepath[80];
    dos::rewind(FileWork);
    Card temp;
    for (char more = LIST_First(&temp); more; more = LIST_Next(&temp)) {
        dos::strcpy(namepath, temp.subpath);
        int len = dos::strlen(namepath);
        if (len > 0)
            namepath[len - 1] = 0;  // the 0xFE
        LookPath(namepath, &temp);
        FILE_CheckRead();
    }
}

void OptionLook()
{
    Concatena();
    JOB_SelectDrive();
    // The last run's log goes out of force first: a run that stops from
    // here on leaves none that ends as a finished run's does.
    FILE_CreateLog();
    JOB_OpenArchive();
    FILE_ReadAll();
    TRUST_Drive(0);
    LookAll();
    JOB_Finish();
}
