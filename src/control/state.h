// The run state: program-wide variables through which every module
// exchanges its results. All are zero at load; MAIN_Start sets the rest.
#ifndef ZORNIK_CONTROL_STATE_H
#define ZORNIK_CONTROL_STATE_H

#include "catalogue/list.h"
#include "platform/stream.h"

struct _Drive_ {
    int hdinit;    // DOS drive number current at start (0 = A:)
    int hdnumber;  // drives the command line may name, from C: on
};

extern int drive;         // target drive: 0 = C:, 1 = D:; -1 while none named
extern char option[3];    // [0] /C, [1] /R, [2] /M: 1 when asked for
extern char ophelp;       // 1 when the usage text is to be printed
extern char ophelpasked;  // 1 when the command line asked for it ("/?")
extern char oppreview;    // 1 when /R is to change nothing, only tell ("/N")
extern int numerror;      // fatal error being reported; -1 while none
extern _Drive_ driveinit;
extern char StatusNUM;  // the spinner's next character, 0 to 3
extern char StatusTXT[4];
extern char final;              // 1 once the archive reader met the archive's end
extern int ch;                  // the archive reader's look-ahead character
extern char filename[15];       // the archive's path on the target drive
extern dos::FILE *FileWork;     // the open archive
extern dos::FILE *FileWorkLog;  // the open log
extern dos::block capf;         // head of the directory list, a record of the store
extern dos::block pf;           // its tail while it grows
extern dos::block qf;           // scratch
extern char TextError[5][44];
extern char TextLog[5][32];

#endif
