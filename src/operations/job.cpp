// The steps that the jobs share: the target drive for all three, the
// archive's opening and the log's end for /R and /M.
#include "control/control.h"
#include "control/state.h"
#include "datafiles/archive.h"
#include "datafiles/log.h"
#include "operations/job.h"
#include "platform/console.h"
#include "platform/disk.h"
#include "platform/stream.h"

// A letter that the command line may name can still be a gap among the
// drives; the job must not run on whatever drive stayed current.
void JOB_SelectDrive()
{
    dos::setdisk(drive + 2);
    if (dos::getdisk() != drive + 2) {
        char root[4] = {(char)('C' + drive), ':', '\\', 0};
        error(ERR_SYSTEM, "select", root, "no such drive");
    }
    // One job at a time per drive: another run's archive or log is never
    // read or written under it, nor another letter's for the same folder.
    // The layer says what stops the job.
    if (dos::lockdisk(drive + 2) != 0) {
        if (dos::lockbusy())
            busy();
        error(ERR_DESTINATION);
    }
}

void JOB_Root()
{
    if (dos::chdir("\\") != 0)
        error(ERR_SYSTEM, "enter", "\\");
}

void JOB_OpenArchive()
{
    // A root that cannot be entered (twins in it, say) is the drive's
    // fault, not a missing archive.
    JOB_Root();
    if (dos::access(filename, 0) != 0)
        error(ERR_NO_ARCHIVE, "find", filename);
    // Everything the archive does not list goes: an archive that another
    // user could have put there or changed would let that user choose
    // what is deleted and what stays. The open file is asked again, as
    // another may have taken the name since.
    if (dos::trusted(filename) != 0)
        error(ERR_BAD_ARCHIVE, "trust", filename);
    STATUS_Start();
    FILE_Create("rt");
    if (dos::ftrusted(FileWork) != 0)
        error(ERR_BAD_ARCHIVE, "trust", filename);
}

void JOB_Finish()
{
    FILE_LogTrailer();
    FILE_FlushOrFail(FileWorkLog);
    JOB_Root();
    STATUS_End();
    dos::printf("File %c:\\ZORNIK.LOG created\n", 'C' + drive);
    dos::fclose(FileWork);
    FileWork = 0;
    dos::fclose(FileWorkLog);
    FileWorkLog = 0;
}
