// Dispatch: exactly one job per run.
#include "control/control.h"
#include "control/state.h"
#include "operations/operations.h"

void MAIN_Operate()
{
    if (ophelp == 1)
        Help();
    else if (option[0] == 1)
        OptionCreate();
    else if (option[1] == 1)
        OptionMaint();
    else if (option[2] == 1)
        OptionLook();
}
