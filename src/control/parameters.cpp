// The command line: a drive and one option, searched for anywhere in each
// argument. Whatever is missing leads to the usage text, never to an error.
#include "control/control.h"
#include "control/state.h"
#include "platform/disk.h"
#include "platform/system.h"

void MAIN_Parameters(int argc, char *argv[])
{
    char texttmp[3] = {'A', ':', 0};
    char named = 0;  // the letter named last, whether offered or not

    for (int i = 1; i < argc; i++) {
        dos::strupr(argv[i]);
        // Within one argument the lowest drive letter wins.
        for (int j = 0; j < driveinit.hdnumber; j++) {
            texttmp[0] = (char)('C' + j);
            if (dos::strhas(argv[i], texttmp)) {
                drive = j;
                break;
            }
        }
        // The same search over every letter, for the line that says why
        // a letter is no drive of this run.
        for (char l = 'A'; l <= 'Z'; l++) {
            texttmp[0] = l;
            if (dos::strhas(argv[i], texttmp)) {
                named = l;
                break;
            }
        }
        // A preview goes with whatever option the argument holds ("/R/N").
        if (dos::strhas(argv[i], "/N"))
            oppreview = 1;
        if (dos::strhas(argv[i], "/?")) {
            ophelp = 1;
            ophelpasked = 1;
            break;  // the arguments after it are not read
        } else if (dos::strhas(argv[i], "/C")) {
            option[0] = 1;
        } else if (dos::strhas(argv[i], "/R")) {
            option[1] = 1;
            // One argument that holds both ("/M/R", a path) is a conflict
            // like two arguments, which the report wins.
            if (dos::strhas(argv[i], "/M"))
                option[2] = 1;
        } else if (dos::strhas(argv[i], "/M")) {
            option[2] = 1;
        }
    }
    if (option[0] == 0 && option[1] == 0 && option[2] == 0)
        ophelp = 1;
    // Only maintenance has a preview; /C and /M run as they always do, the
    // report winning over /R as ever.
    if (option[0] == 1 || option[1] == 0 || option[2] == 1)
        oppreview = 0;
    if (drive < 0)
        ophelp = 1;
    // A letter that is no drive of this run: where the platform can tell
    // why (it maps drives itself), it says so, and the usage text follows.
    if (ophelpasked == 0 && named != 0 &&
        dos::nodrive(drive >= 0 ? 'C' + drive : named, driveinit.hdnumber) != 0)
        ophelp = 1;
}
