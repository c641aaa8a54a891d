// The log file "\ZORNIK.LOG" in the target drive's root.
#include "control/control.h"
#include "control/state.h"
#include "datafiles/archive.h"
#include "datafiles/log.h"
#include "platform/stream.h"

const char FILE_LOG[12] = "\\Zornik.Log";

void FILE_CreateLog()
{
    FileWorkLog = dos::fopen(FILE_LOG, "wt");
    if (FileWorkLog == 0)
        error(ERR_DESTINATION, "open", FILE_LOG);
    dos::fprintf(FileWorkLog, "\n");
    dos::fprintf(FileWorkLog, "%s", TextLog[LOG_HEADER]);
    dos::fprintf(FileWorkLog, "\n");
}

// One entry: prefix, path, line end. It goes through to the operating
// system at once, so a run that is cut off still names what it did; one
// that cannot be written stops the run rather than act unrecorded.
void FILE_LogEntry(LogText kind, const char *path)
{
    dos::fprintf(FileWorkLog, "%s", TextLog[kind]);
    dos::fprintf(FileWorkLog, "%s", path);
    dos::fprintf(FileWorkLog, "\n");
    FILE_FlushOrFail(FileWorkLog);
}

void FILE_LogTrailer()
{
    dos::fprintf(FileWorkLog, "[EOF]\n");
}
