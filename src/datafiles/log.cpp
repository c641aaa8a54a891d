// The log file "\ZORNIK.LOG" in the target drive's root.
//
// A full disk must not keep /R from the deletions that free it: what the
// log could not take yet waits in the store, and goes to the log, from the
// end of its last whole line on, as soon as a write succeeds again. The log
// of a run that reached its end thus names every deletion; a run killed
// while lines wait leaves them out.
#include "control/control.h"
#include "control/state.h"
#include "datafiles/archive.h"
#include "datafiles/log.h"
#include "platform/console.h"
#include "platform/disk.h"
#include "platform/store.h"
#include "platform/stream.h"
#include "platform/system.h"

const char FILE_LOG[12] = "\\Zornik.Log";

// The text written since the log's last successful flush: one line, as a
// rule, in the buffer; more (lines that wait, a long path) in one block of
// the store that doubles as it fills. The lines wait while behind.
static char recent[256];
static dos::block waiting;  // holds all of the text once it is not 0
static unsigned long waitsize, waitlen;
static char behind;     // the disk had no room: the log lacks what waits
static char held;       // the log is not to be opened yet: its lines wait
static char uncopied;   // the store had no room for the copy
static long flushedto;  // where the log's text stands whole on the disk

// A write of the log failed: for want of room the run goes on, as long as
// the copy is whole; anything else ends it.
static void FILE_LogFailed()
{
    if (uncopied || !dos::fnospace(FileWorkLog))
        error(ERR_DESTINATION, "write", FILE_LOG);
    behind = 1;
}

// Opens the log afresh; without room for it on the disk the log waits.
static void FILE_OpenLog()
{
    FileWorkLog = dos::fopen(FILE_LOG, "wt");
    if (FileWorkLog == 0 && !dos::fnospace(0))
        error(ERR_DESTINATION, "open", FILE_LOG);
    flushedto = 0;
    behind = FileWorkLog == 0;
}

// Keeps a copy of text until it is on the disk. Without room in the store
// for it, a log that waits can wait no longer, and one that does not goes
// on without a copy until its next flush.
static void FILE_LogKeep(const char *text)
{
    unsigned long n = (unsigned long)dos::strlen(text);
    if (uncopied)
        return;
    if (waiting == 0 && waitlen + n < sizeof recent) {
        dos::strcpy(recent + waitlen, text);
        waitlen += n;
        return;
    }
    if (waitlen + n > waitsize) {
        unsigned long size = waitsize == 0 ? 2 * sizeof recent : waitsize;
        while (size < waitlen + n)
            size *= 2;
        dos::block bigger = dos::store_new(size);
        if (bigger == 0) {
            if (behind)
                error(ERR_DESTINATION, "write", FILE_LOG);
            uncopied = 1;
            return;
        }
        if (waiting == 0) {
            dos::store_write(bigger, 0, recent, (unsigned int)waitlen);
        } else {
            char piece[128];
            for (unsigned long at = 0; at < waitlen;) {
                unsigned int got = dos::store_read(waiting, at, piece, sizeof piece);
                dos::store_write(bigger, at, piece, got);
                at += got;
            }
            dos::store_free(waiting);
        }
        waiting = bigger;
        waitsize = size;
    }
    dos::store_write(waiting, waitlen, text, (unsigned int)n);
    waitlen += n;
}

// One piece of the log's text: into the stream, unless the log waits, and
// into the copy.
static void FILE_LogPut(const char *text)
{
    if (!behind)
        dos::fprintf(FileWorkLog, "%s", text);
    FILE_LogKeep(text);
}

// Writes what waits again from the end of the last whole text on.
static void FILE_LogCatchUp()
{
    if (held)
        return;
    if (FileWorkLog == 0) {
        FILE_OpenLog();
        if (FileWorkLog == 0)
            return;
    }
    dos::clearerr(FileWorkLog);
    if (dos::fseek(FileWorkLog, flushedto, dos::FROM_START) != 0) {
        FILE_LogFailed();
        return;
    }
    if (waiting == 0) {
        dos::fprintf(FileWorkLog, "%s", recent);
    } else {
        char piece[129];
        for (unsigned long at = 0; at < waitlen;) {
            unsigned int got = dos::store_read(waiting, at, piece, sizeof piece - 1);
            piece[got] = 0;
            dos::fprintf(FileWorkLog, "%s", piece);
            // While the disk stays full, each entry tries one piece, not
            // all that waits: a long wait costs no pass over it per entry.
            if (at == 0 && dos::fflush(FileWorkLog) != 0) {
                FILE_LogFailed();
                return;
            }
            at += got;
        }
    }
    behind = 0;
}

// Puts what the log holds on the disk. While the disk has no room it waits,
// to be written once a deletion has made some.
static void FILE_LogFlush()
{
    if (behind)
        FILE_LogCatchUp();
    if (behind)
        return;
    if (dos::fflush(FileWorkLog) != 0 || dos::ferror(FileWorkLog)) {
        FILE_LogFailed();
        return;
    }
    flushedto = dos::ftell(FileWorkLog);
    dos::store_free(waiting);
    waiting = 0;
    waitsize = waitlen = 0;
    uncopied = 0;
}

int FILE_LogIsDirectory()
{
    dos::ffblk found;
    return dos::findfirst(FILE_LOG, &found, dos::FA_DIREC | dos::FA_HIDDEN | dos::FA_SYSTEM) == 0 &&
           (found.ff_attrib & dos::FA_DIREC) != 0;
}

// Whatever else stands at the log's name the layer replaces; a directory
// may hold what its owner keeps, and stays. With hold the log is not opened
// yet: its lines wait until FILE_OpenLogHeld.
void FILE_StartLog(char hold)
{
    // A block of an earlier job is gone with its store.
    waiting = 0;
    waitsize = waitlen = 0;
    uncopied = 0;
    held = hold;
    if (hold) {
        FileWorkLog = 0;
        flushedto = 0;
        behind = 1;
    } else {
        if (FILE_LogIsDirectory())
            error(ERR_DESTINATION, "open", FILE_LOG, "it is a directory; remove it");
        FILE_OpenLog();
    }
    FILE_LogPut("\n");
    FILE_LogPut(TextLog[LOG_HEADER]);
    FILE_LogPut("\n");
}

void FILE_CreateLog()
{
    FILE_StartLog(0);
}

void FILE_OpenLogHeld()
{
    held = 0;
    if (FILE_LogIsDirectory())
        error(ERR_DESTINATION, "open", FILE_LOG, "it is a directory; remove it");
    FILE_LogFlush();
}

// One entry: prefix, path, line end. It goes through to the operating
// system at once, so a run that is cut off still names what it did; one
// that cannot be written stops the run rather than act unrecorded, unless
// the disk has no room, which the deletions that follow may make. The
// host log has it first: it does not wait for room on the drive.
void FILE_LogEntry(LogText kind, const char *path, const char *host)
{
    dos::hostlog(TextLog[kind], path, host);
    FILE_LogPut(TextLog[kind]);
    FILE_LogPut(path);
    FILE_LogPut("\n");
    FILE_LogFlush();
}

// The last line: the log must now stand whole on the disk.
void FILE_LogTrailer()
{
    FILE_LogPut("[EOF]\n");
    FILE_LogFlush();
    if (behind)
        error(ERR_DESTINATION, "write", FILE_LOG);
}
