// Start-up: run-state defaults, message tables, drive count, hidden cursor
// and banner.
#include "control/control.h"
#include "control/state.h"
#include "datafiles/log.h"
#include "platform/console.h"
#include "platform/disk.h"
#include "platform/system.h"

// Counts the drive numbers that can be made current, less A: and B:, which
// the command line never offers. Leaves the current drive as it found it.
int NumberOfDrives()
{
    int start = dos::getdisk();
    int count = 0;
    for (int n = 0; n <= 25; n++) {
        dos::setdisk(n);
        if (dos::getdisk() == n)
            count++;
    }
    dos::setdisk(start);
    return count - 2;
}

void MAIN_Start()
{
    capf = 0;
    pf = 0;
    qf = 0;
    final = 0;
    ophelp = 0;
    ophelpasked = 0;
    oppreview = 0;
    option[0] = option[1] = option[2] = 0;
    numerror = -1;
    drive = -1;
    StatusNUM = 0;

    // Both tables are filled before anything can fail.
    dos::strcpy(TextError[ERR_MEMORY], " Memory exhausted.");
    dos::strcpy(TextError[ERR_DESTINATION], " Destination file did not create.");
    dos::strcpy(TextError[ERR_SYSTEM], " Operating system error.");
    dos::strcpy(TextError[ERR_NO_ARCHIVE], " Archive not found.");
    dos::strcpy(TextError[ERR_BAD_ARCHIVE], " Archive incorrect.");
    dos::strcpy(TextLog[LOG_HEADER], "[ZORNIK.LOG v1.00]");
    dos::strcpy(TextLog[LOG_DIR_DELETED], "  Directory deleted..:  ");
    dos::strcpy(TextLog[LOG_FILE_DELETED], "  File deleted.......:  ");
    dos::strcpy(TextLog[LOG_DIR_MISSING], "  Miss (directory)...:  ");
    dos::strcpy(TextLog[LOG_FILE_MISSING], "  Miss (file)........:  ");

    driveinit.hdinit = dos::getdisk();
    driveinit.hdnumber = NumberOfDrives();
    dos::setdisk(driveinit.hdinit);

    dos::_setcursortype(0);

    dos::printf("\n");
    dos::printf("ZORNIK v1.00  Hard-disk contents guard\n");
    dos::printf("Archive, maintenance and missed-files report\n");
}
