// The log file "\ZORNIK.LOG" in the target drive's root.
#include "control/control.h"
#include "control/state.h"
#include "datafiles/archive.h"
#include "datafiles/log.h"
#include "platform/disk.h"
#include "platform/stream.h"

const char FILE_LOG[12] = "\\Zornik.Log";

int FILE_LogIsDirectory()
{
    dos::ffblk found;
    return dos::findfirst(FILE_LOG, &found, dos::FA_DIREC | dos::FA_HIDDEN | dos::FA_SYSTEM) == 0 &&
           (found.ff_attrib & dos::FA_DIREC) != 0;
}

// Whatever else stands at the log's name the layer replaces; a directory
// may hold what its owner keeps, and stays.
void FILE_CreateLog()
{
    if (FILE_LogIsDirectory())
        error(ERR_DESTINATION, "open", FILE_LOG, "it is a directory; remove it");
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
