// The run state's storage and load values.
#include "control/state.h"

int drive;
char option[3];
char ophelp;
char ophelpasked;
char oppreview;
int numerror;
_Drive_ driveinit;
char StatusNUM;
// Has no terminating 0, so it must not be printed as a string.
char StatusTXT[4] = {'|', '/', '-', '\\'};
char final;
int ch;
// Concatena() overwrites index 9 with the letter: drive 1 gives "\Zornik._D_".
char filename[15];
dos::FILE *FileWork;
dos::FILE *FileWorkLog;
dos::block capf;
dos::block pf;
dos::block qf;
char TextError[5][44];
char TextLog[5][32];
