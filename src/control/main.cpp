// Program entry: one pass of start-up, command line, dispatch and shutdown.
#include "control/control.h"
#include "control/state.h"

int main(int ac, char *av[])
{
    MAIN_Start();
    MAIN_Parameters(ac, av);
    MAIN_Operate();
    MAIN_End();
    // The usage text that the command line did not ask for follows a
    // mistyped line, which a batch file or a scheduler must see.
    return ophelp == 1 && ophelpasked == 0 ? 2 : 0;
}
