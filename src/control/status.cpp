// The progress line: "In process ..." and a spinner in its last three
// columns, finished with " OK".
#include "control/control.h"
#include "control/state.h"
#include "platform/console.h"

void STATUS_Start()
{
    dos::printf("In process ...");
}

void Status()
{
    dos::gotoxy(dos::wherex() - 3, dos::wherey());
    dos::printf("<%c>", StatusTXT[(int)StatusNUM]);
    if (StatusNUM == 3)
        StatusNUM = 0;
    else
        StatusNUM++;
}

void STATUS_End()
{
    dos::gotoxy(dos::wherex() - 3, dos::wherey());
    dos::printf(" OK\n");
}
