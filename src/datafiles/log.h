// The log: header, one entry per deleted or missing entry, "[EOF]".
#ifndef ZORNIK_DATAFILES_LOG_H
#define ZORNIK_DATAFILES_LOG_H

// The log's path on the target drive, in its root.
extern const char FILE_LOG[12];

// The log's texts in TextLog: its header line and the prefix of each kind
// of entry.
enum LogText {
    LOG_HEADER = 0,
    LOG_DIR_DELETED = 1,
    LOG_FILE_DELETED = 2,
    LOG_DIR_MISSING = 3,
    LOG_FILE_MISSING = 4,
};

// 1 when a directory stands at the log's name, where no log can be made.
int FILE_LogIsDirectory();
// Creates the log anew and writes its header; a directory at its name, or
// a log that cannot be created, ends the run. A disk without room for it
// lets it wait: its lines are written once there is.
void FILE_CreateLog();
// The same, but with hold the log is not opened until FILE_OpenLogHeld:
// what must go before it (a directory at its name) is logged meanwhile.
void FILE_StartLog(char hold);
void FILE_OpenLogHeld();
// One entry, and its line in the platform's host log beside host, the
// entry's host path (0: the one path names now).
void FILE_LogEntry(LogText kind, const char *path, const char *host = 0);
void FILE_LogTrailer();

#endif
