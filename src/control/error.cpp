// The one failure path: message, shutdown, exit status 1. Open streams keep
// what was written to them; the process end flushes and closes them.
#include "control/control.h"
#include "control/state.h"
#include "platform/console.h"
#include "platform/disk.h"
#include "platform/system.h"

void error(ErrorNumber num)
{
    numerror = num;
    dos::printf("\nERROR:%s\n", TextError[num]);
    MAIN_End();
    dos::exit(1);
}

// The same, after one line on standard error that names what failed, where
// and why: the message alone cannot tell which of thousands of entries
// stopped the run. path is a full DOS path, a path from the target drive's
// root ("\ZORNIK.LOG"), a name in the current directory or "" for that
// directory itself; the line shows it in full, in upper case as DOS shows
// paths. reason 0 takes the platform's own for the call that failed.
void error(ErrorNumber num, const char *action, const char *path, const char *reason)
{
    char where[160];
    where[0] = 0;
    if (path[0] == '\\') {
        where[0] = (char)('C' + drive);
        where[1] = ':';
        where[2] = 0;
    } else if ((path[0] == 0 || path[1] != ':') && dos::getcwd(where, 80) != 0) {
        int len = dos::strlen(where);
        if (path[0] != 0 && len > 0 && where[len - 1] != '\\')
            dos::strappend(where, "\\", sizeof where);
    }
    dos::strappend(where, path, sizeof where);
    dos::strupr(where);
    dos::failure(action, where, reason);
    error(num);
}

// The layer's line has said that another run holds the drive. Nothing was
// read or written, and a later run may do the job: its own exit status
// lets a scheduler tell that from a failure. The run did not end well,
// which the shutdown must know.
void busy()
{
    numerror = ERR_DESTINATION;
    MAIN_End();
    dos::exit(3);
}
