// Dispatch: exactly one job per run. Of /R and /M together the report runs:
// arguments are searched by substring, and a host path such as ~/Reports
// holds "/R" by chance, so the deleting job must never win a conflict.
#include "control/control.h"
#include "control/state.h"
#include "operations/operations.h"

void MAIN_Operate()
{
    if (ophelp == 1)
        Help();
    else if (option[0] == 1)
        OptionCreate();
    else if (option[1] == 1 && option[2] == 0)
        OptionMaint();
    else if (option[2] == 1)
        OptionLook();
}
