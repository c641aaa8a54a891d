// The log: header, one entry per deleted or missing entry, "[EOF]".
#ifndef ZORNIK_DATAFILES_LOG_H
#define ZORNIK_DATAFILES_LOG_H

void FILE_CreateLog();
void FILE_LogEntry(int kind, const char *path);
void FILE_LogTrailer();

#endif
