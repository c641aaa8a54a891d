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
[[noreturn]] void error(int num);
[[noreturn]] void error(int num, const char *action, const char *path,
                        const char *reason = 0);

void STATUS_Start();
void Status();
void STATUS_End();

#endif
