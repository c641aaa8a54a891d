// Program entry: one pass of start-up, command line, dispatch and shutdown.
#include "control/control.h"

int main(int ac, char *av[])
{
    MAIN_Start();
    MAIN_Parameters(ac, av);
    MAIN_Operate();
    MAIN_End();
    return 0;
}
