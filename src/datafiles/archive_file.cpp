// The archive as a file: its name ("\ZORNIK._C_" for drive C:, in the
// current drive's root), opening it, and checking that writes reached the disk.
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
        error(1, "open", filename);
}

// Pushes what a stream holds to the operating system and stops the run when
// any of it could not be written, so that no completion message stands over
// a truncated file.
void FILE_Check(dos::FILE *stream)
{
    if (dos::fflush(stream) != 0 || dos::ferror(stream))
        error(1, "write", stream == FileWorkLog ? FILE_LOG : filename);
}
