// Start-up: run-state defaults, message tables, drive count, hidden cursor
// and banner.
#include "control/control.h"
#include "control/state.h"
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
    option[0] = option[1] = option[2] = 0;
    numerror = -1;
    drive = -1;
    StatusNUM = 0;

    // Both tables are filled before anything can fail.
    dos::strcpy(TextError[0], " Memory exhausted.");
    dos::strcpy(TextError[1], " Destination file did not create.");
    dos::strcpy(TextError[2], " Operating system error.");
    dos::strcpy(TextError[3], " Archive not found.");
    dos::strcpy(TextError[4], " Archive incorrect.");
    dos::strcpy(TextError[5], " Not a FAT drive: short names may change.");
    dos::strcpy(TextLog[0], "[ZORNIK.LOG v1.00]");
    dos::strcpy(TextLog[1], "  Directory deleted..:  ");
    dos::strcpy(TextLog[2], "  File deleted.......:  ");
    dos::strcpy(TextLog[3], "  Miss (directory)...:  ");
    dos::strcpy(TextLog[4], "  Miss (file)........:  ");

    driveinit.hdinit = dos::getdisk();
    driveinit.hdnumber = NumberOfDrives();
    dos::setdisk(driveinit.hdinit);

    dos::_setcursortype(0);

    dos::printf("\n");
    dos::printf("ZORNIK v1.00  Hard-disk contents guard\n");
    dos::printf("Archive, maintenance and missed-files report\n");
}
