// Program control: start-up, command line, dispatch, shutdown, the fatal
// error exit and the progress line.
#ifndef ZORNIK_CONTROL_CONTROL_H
#define ZORNIK_CONTROL_CONTROL_H

void MAIN_Start();
int NumberOfDrives();
void MAIN_Parameters(int argc, char *argv[]);
void Help();
void MAIN_Operate();
void MAIN_End();

// The fatal errors, by their messages in TextError; numerror keeps the one
// being reported.
enum ErrorNumber {
    ERR_MEMORY = 0,
    ERR_DESTINATION = 1,
    ERR_SYSTEM = 2,
    ERR_NO_ARCHIVE = 3,
    ERR_BAD_ARCHIVE = 4,
};
[[noreturn]] void error(ErrorNumber num);
[[noreturn]] void error(ErrorNumber num, const char *action, const char *path,
                        const char *reason = 0);
// Another run holds the drive: the run ends with exit status 3, having
// read and written nothing.
[[noreturn]] void busy();

void STATUS_Start();
void Status();
void STATUS_End();

#endif
