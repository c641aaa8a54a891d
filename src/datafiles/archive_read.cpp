// Reading the archive: a line reader with one character of look-ahead, the
// pass that turns every section into a Card, and the seek back to one
// section's file lines.
#include "control/control.h"
#include "control/state.h"
#include "datafiles/archive.h"
#include "platform/stream.h"
#include "platform/system.h"

// A read error ends the reading as the end of the archive does, so no loop
// can spin on a stream that will never deliver.
static int FILE_AtEnd()
{
    return dos::feof(FileWork) || dos::ferror(FileWork);
}

// The reader takes a read error for the archive's end; a job that is about
// to act on what it read calls this first, so a failing disk can never pass
// for an archive that lists less.
void FILE_CheckRead()
{
    if (dos::ferror(FileWork))
        error(ERR_SYSTEM, "read", filename);
}

// Takes the next line without its line end. A line longer than 79
// characters keeps its first 79; the rest is dropped, so the following line
// still starts where it should.
char *FILE_ReadStr()
{
    static char line[80];
    int n = 0;
    // A character read means that the end is not reached: only after an
    // END_OF_FILE need the stream's indicators be asked.
    if (ch != '\n' && (ch != dos::END_OF_FILE || !FILE_AtEnd())) {
        line[n++] = (char)ch;
        n += dos::fgetline(FileWork, line + 1, 78, &ch);
    }
    line[n] = 0;
    if (FILE_AtEnd())
        final = 1;
    else
        ch = dos::fgetc(FileWork);
    return line;
}

// The position just behind the byte that gave the look-ahead character; at
// the archive's end that is one behind its last byte.
long FILE_Jump()
{
    long position = dos::ftell(FileWork);
    if (FILE_AtEnd())
        position++;
    return position;
}

// Reads to the next section marker line: the lines up to it and the line
// itself.
static void FILE_JumpChar()
{
    while (!FILE_AtEnd() && final == 0) {
        if (dos::strcmp(FILE_ReadStr(), FILE_MARK) == 0)
            break;
    }
}

// A section's file lines end at the next marker line or at the archive's
// end. A last line without a line end comes together with the end and is
// one of them, even when it reads as a marker line; an empty one there is
// the end itself.
const char *FILE_ReadName()
{
    if (final != 0)
        return 0;
    const char *line = FILE_ReadStr();
    if (final != 0)
        return line[0] != 0 ? line : 0;
    return dos::strcmp(line, FILE_MARK) == 0 ? 0 : line;
}

// Reads the whole archive into the directory list. A read fault ends the
// reading as the end does, and then ends the run.
void FILE_ReadAll()
{
    char buffer[80];
    ch = dos::fgetc(FileWork);
    dos::strcpy(buffer, FILE_ReadStr());
    FILE_CheckRead();
    if (dos::strcmp(buffer, FILE_MARK) != 0)
        error(ERR_BAD_ARCHIVE, "read", filename, "its first line is not a section marker line");
    while (!FILE_AtEnd() && final == 0) {
        dos::strcpy(buffer, FILE_ReadStr());
        LIST_Create(buffer, FILE_Jump());
        FILE_JumpChar();
    }
    FILE_CheckRead();
}

// Puts the reader where it stood right after it took the section's path
// line.
void FILE_Section(Card *temp)
{
    final = 0;
    dos::fseek(FileWork, temp->jump - 1, dos::FROM_START);
    ch = dos::fgetc(FileWork);
}
