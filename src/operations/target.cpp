// Selecting the target drive, shared by every job.
#include "control/control.h"
#include "control/state.h"
#include "operations/operations.h"
#include "platform/disk.h"

// A letter that the command line may name can still be a gap among the
// drives; the job must not run on whatever drive stayed current.
void OptionTarget()
{
    dos::setdisk(drive + 2);
    if (dos::getdisk() != drive + 2) {
        char root[4] = {(char)('C' + drive), ':', '\\', 0};
        error(2, "select", root, "no such drive");
    }
    // One job at a time per drive: another run's archive or log is never
    // read or written under it. The layer says which run holds it.
    if (dos::lockdisk(drive + 2) != 0)
        error(1);
}
