// The log: header, one entry per deleted or missing entry, "[EOF]".
#ifndef ZORNIK_DATAFILES_LOG_H
#define ZORNIK_DATAFILES_LOG_H

// The log's path on the target drive, in its root.
extern const char FILE_LOG[12];

void FILE_CreateLog();
void FILE_LogEntry(int kind, const char *path);
void FILE_LogTrailer();

#endif
