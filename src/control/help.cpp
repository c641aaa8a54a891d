// The usage text.
#include "control/control.h"
#include "platform/console.h"

// Prints the usage text and returns rather than exiting, so main still runs MAIN_End and picks the
// exit status.
void Help()
{
    dos::printf("\n");
    dos::printf("Usage: ZORNIK.EXE  drive: /C|R|M|?\n");
    dos::printf("\n");
    dos::printf("             drive:   Logical drive\n");
    dos::printf("             /C       Create archive\n");
    dos::printf("             /R       Maintenance\n");
    // /N counts only beside /R: with /C or /M, MAIN_Parameters clears oppreview again.
    dos::printf("             /R /N    What maintenance would delete\n");
    dos::printf("             /M       Which files were missed ?\n");
    dos::printf("             /?       This help\n");
    dos::printf("\n");
}
