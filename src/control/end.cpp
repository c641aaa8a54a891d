// Shutdown: the machine is put back as the run found it.
#include "control/control.h"
#include "control/state.h"
#include "platform/console.h"
#include "platform/disk.h"

void MAIN_End()
{
    LIST_Delete();
    dos::setdisk(driveinit.hdinit);
    dos::_setcursortype(2);
    // Only an operation that ended well on the start drive leaves the user
    // in that drive's root; the result is not tested.
    if (drive >= 0 && ophelp == 0 && numerror < 0 && drive + 2 == driveinit.hdinit)
        dos::chdir("\\");
}
