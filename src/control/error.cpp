// The one failure path: message, shutdown, exit status 1. Open streams keep
// what was written to them; the process end flushes and closes them.
#include "control/control.h"
#include "control/state.h"
#include "platform/console.h"
#include "platform/system.h"

void error(int num)
{
    numerror = num;
    dos::printf("\nERROR:%s", TextError[num]);
    MAIN_End();
    dos::exit(1);
}
