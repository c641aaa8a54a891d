// /C: walk the drive into the directory list, then write one archive
// section per listed directory.
#include "control/control.h"
#include "control/state.h"
#include "datafiles/archive.h"
#include "operations/job.h"
#include "operations/operations.h"
#include "platform/console.h"
#include "platform/disk.h"
#include "platform/stream.h"
#include "platform/system.h"

// Appends the current directory, unless p holds a dot entry: in a
// subdirectory the first entry of a search is ".", so only the root is
// appended by the top level's first call. Its buffer stays off the walk's
// way down: on DOS the stack has room for little more per level than the
// search.
__attribute__((noinline)) static void DIR_Write(const dos::ffblk *p)
{
    if (p->ff_name[0] == '.')
        return;
    // A directory whose path cannot be told would be recorded as "".
    char buffer[80];
    if (dos::getcwd(buffer, 80) == 0)
        error(ERR_SYSTEM, "list", "");
    dos::strupr(buffer);
    LIST_Create(buffer, 0);
}

// One level of the walk: appends every subdirectory right after entering
// it, walks it, and comes back from it.
static void DIR_Dir(dos::ffblk p)
{
    // Where no DOS service of the walk looks for Ctrl-C, each directory
    // asks the keyboard.
    dos::pollbreak();
    int fin = dos::findfirst("*.*", &p, dos::FA_HIDDEN | dos::FA_SYSTEM | dos::FA_DIREC);
    DIR_Write(&p);
    while (fin == 0) {
        // Of entries that one DOS name stands for, an archive could not say
        // which it records: /R and /M would take either for it.
        if (p.ff_name[0] != '.' && dos::twin(&p))
            error(ERR_SYSTEM, "record", p.ff_name);
        if (p.ff_name[0] != '.' && (p.ff_attrib & dos::FA_DIREC)) {
            if (dos::chdir(p.ff_name) != 0)
                error(ERR_SYSTEM, "enter", p.ff_name);
            DIR_Write(&p);
            DIR_Dir(p);
            // The rest of this level, listed from anywhere else, would
            // record another directory's entries.
            if (dos::chdir("..") != 0)
                error(ERR_SYSTEM, "enter", "..");
        }
        fin = dos::findnext(&p);
    }
}

// The path line and the file lines of the current directory. The search
// always finds an entry (".", or the archive in the root), so a failure
// means the directory changed since the walk; a marker line without its
// path line would hide the next section from every reader.
static void DIR_File(dos::ffblk p)
{
    int fin = dos::findfirst("*.*", &p,
                             dos::FA_RDONLY | dos::FA_HIDDEN | dos::FA_SYSTEM | dos::FA_DIREC |
                                 dos::FA_ARCH);
    if (fin != 0)
        error(ERR_SYSTEM, "list", "");
    FILE_WritePath();
    while (fin == 0) {
        if (p.ff_name[0] != '.' && !(p.ff_attrib & dos::FA_DIREC))
            FILE_WriteFile(p);
        fin = dos::findnext(&p);
        Status();
    }
}

void OptionCreate()
{
    dos::ffblk p = {};  // each callee starts its own search in its copy

    Concatena();
    JOB_SelectDrive();
    JOB_Root();
    STATUS_Start();
    // From here on the earlier archive no longer counts, however this run
    // ends: by it, /R would delete what the owner runs /C to record.
    FILE_Unseal();
    DIR_Dir(p);
    // Only a root whose first entry is a dot entry leaves the list empty;
    // no archive is written then, so none may be reported.
    if (capf == 0)
        error(ERR_DESTINATION, "write", filename, "the walk found no directory");
    FILE_Create("wt");
    Card section;
    char first = 1;
    for (char more = LIST_First(&section); more; more = LIST_Next(&section)) {
        JOB_Root();
        if (dos::chdir(section.subpath) != 0)
            error(ERR_SYSTEM, "enter", section.subpath);
        // Until the seal, no reader takes what is written for an archive.
        if (first) {
            FILE_WriteDraft();
            first = 0;
        } else {
            FILE_WriteMark();
        }
        DIR_File(p);
    }
    JOB_Root();
    FILE_Seal();
    STATUS_End();
    dos::printf("File %c:\\ZORNIK._%c_ created\n", 'C' + drive, 'C' + drive);
    dos::fclose(FileWork);
    FileWork = 0;
}
