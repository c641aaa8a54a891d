// The archive as a file: its name ("\ZORNIK._C_" for drive C:, in the
// current drive's root), opening it, checking that writes reached the disk,
// and the seal that makes a written archive count.
#include "control/control.h"
#include "control/state.h"
#include "datafiles/archive.h"
#include "datafiles/log.h"
#include "platform/system.h"

void Concatena()
{
    dos::strcpy(filename, "\\Zornik.___");
    filename[9] = (char)('C' + drive);
}

// Opens the archive; a stream that cannot be opened is fatal.
void FILE_Create(const char *mode)
{
    FileWork = dos::fopen(filename, mode);
    if (FileWork == 0)
        error(ERR_DESTINATION, "open", filename);
}

// Writes text over the first line of stream and puts the file on the disk;
// nonzero when that failed.
static int FILE_WriteFirst(dos::FILE *stream, const char *text)
{
    if (dos::fseek(stream, 0, dos::FROM_START) != 0)
        return 1;
    dos::fprintf(stream, "%s%c", text, '\n');
    return dos::fcommit(stream) != 0 || dos::ferror(stream);
}

// An earlier archive stops counting before /C walks the drive: were it in
// force still once the run stopped (an error, a kill, an emptying that a
// power cut lost), /R would delete what the owner runs /C to record over a
// drive that has changed since. Where its first line cannot be written
// over (a read-only file, a second hard link, the run's own output), its
// name goes instead; where that cannot go either, the run stops here,
// before the walk.
void FILE_Unseal()
{
    if (dos::access(filename, 0) != 0)
        return;  // none: nothing is in force
    dos::FILE *earlier = dos::fopen(filename, "r+t");
    if (earlier != 0) {
        int failed = FILE_WriteFirst(earlier, FILE_DRAFT);
        dos::fclose(earlier);
        if (!failed)
            return;
    }
    // The layer's reason says that the earlier archive is still in force.
    if (dos::unlinkforce(filename) != 0)
        error(ERR_DESTINATION, "write", filename);
}

// Makes the archive count: once everything behind its first line is on the
// disk, the marker line takes the placeholder's place. Should that fail, a
// marker line that may have reached the disk is taken back.
void FILE_Seal()
{
    if (dos::fcommit(FileWork) != 0 || dos::ferror(FileWork) ||
        FILE_WriteFirst(FileWork, FILE_MARK)) {
        FILE_WriteFirst(FileWork, FILE_DRAFT);
        error(ERR_DESTINATION, "write", filename);
    }
}

// Pushes what a stream holds to the operating system and stops the run when
// any of it could not be written, so that no completion message stands over
// a truncated file.
void FILE_FlushOrFail(dos::FILE *stream)
{
    if (dos::fflush(stream) != 0 || dos::ferror(stream))
        error(ERR_DESTINATION, "write", stream == FileWorkLog ? FILE_LOG : filename);
}
