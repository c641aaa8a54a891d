// The progress line: "In process ..." and a spinner in its last three
// columns, finished with " OK".
#include "control/control.h"
#include "control/state.h"
#include "platform/console.h"

// A preview's lines are its progress: it shows no progress line.
void STATUS_Start()
{
    if (oppreview == 0)
        dos::printf("In process ...");
}

// DOS looks for Ctrl-C only in some of its services, and output to a file
// may call none of them for a long time: each step asks the keyboard.
void Status()
{
    dos::pollbreak();
    if (oppreview == 1)
        return;
    dos::gotoxy(dos::wherex() - 3, dos::wherey());
    char step[4] = {'<', StatusTXT[(int)StatusNUM], '>', 0};
    dos::printf("%s", step);
    if (StatusNUM == 3)
        StatusNUM = 0;
    else
        StatusNUM++;
}

void STATUS_End()
{
    if (oppreview == 1)
        return;
    dos::gotoxy(dos::wherex() - 3, dos::wherey());
    dos::printf(" OK\n");
}
