// Program entry: the host's own options first, then one pass of start-up,
// command line, dispatch and shutdown.
#include "control/control.h"
#include "control/state.h"
#include "platform/system.h"

int main(int ac, char *av[])
{
    int host = dos::hostcommand(ac, av);
    if (host >= 0)
        dos::exit(host);
    MAIN_Start();
    MAIN_Parameters(ac, av);
    MAIN_Operate();
    MAIN_End();
    // The usage text that the command line did not ask for follows a
    // mistyped line, which a batch file or a scheduler must see.
    dos::exit(ophelp == 1 && ophelpasked == 0 ? 2 : 0);
}
