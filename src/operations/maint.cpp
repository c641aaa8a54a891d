// /R: walk the drive depth first and delete every file and directory that
// the archive does not list, logging each deletion once it has succeeded.
#include "catalogue/walksets.h"
#include "control/control.h"
#include "control/state.h"
#include "datafiles/archive.h"
#include "datafiles/log.h"
#include "operations/job.h"
#include "operations/operations.h"
#include "platform/console.h"
#include "platform/disk.h"
#include "platform/stream.h"
#include "platform/system.h"

// The run's own archive and log, which every archive that /C writes lists
// in its root section. They stay even when an edited archive forgets them:
// the log is being written and the archive read.
static int FileOwn(const char *name)
{
    char archive[15];
    dos::strcpy(archive, filename + 1);
    dos::strupr(archive);
    return dos::strcmp(name, "ZORNIK.LOG") == 0 || dos::strcmp(name, archive) == 0;
}

// Files kept because this run's own output goes to them.
static long outputkept;

// The section scan: name against the file lines of its directory's section,
// in archive order.
static char FileInSection(Card *found, const char *name)
{
    dos::rewind(FileWork);
    FILE_Section(found);
    for (const char *line = FILE_ReadName(); line != 0; line = FILE_ReadName())
        if (dos::strcmp(line, name) == 0)
            return 1;
    return 0;
}

// After a failed change: true when the entry is gone, as another process may
// delete a temporary file between the search and its deletion. /R wanted it
// gone, and its log records the deletions this run made, so nothing is
// logged for it.
static int FileGone(const char *name)
{
    return dos::access(name, 0) != 0;
}

// A change of the entry name (path in the failure line) that failed ends
// the run, unless the entry has gone by itself: 1 then, 0 when rc tells of
// no failure.
static int FileFailed(int rc, const char *name, const char *action, const char *path)
{
    if (rc == 0)
        return 0;
    if (FileGone(name))
        return 1;
    error(ERR_SYSTEM, action, path);
}

// Judges one entry of the current directory. A directory stays when the
// archive has a section for it; a file stays when its own directory's
// section names it.
static void FileNoDir(dos::ffblk p, int isafile)
{
    char find = 0;
    char key[80];
    Card found;

    // A directory's own section, a file's that of the current directory.
    FILE_DirKey(key, isafile ? 0 : p.ff_name);
    int len = dos::strlen(key);

    if (isafile == 0) {
        find = LIST_Search(&found, key);
        key[len - 2] = 0;  // no trailing backslash, no 0xFE
    } else {
        if (LIST_Search(&found, key)) {
            int known = WALKSET_Find(&found, p.ff_name);
            if (known >= 0)
                find = (char)known;
            else
                find = FileInSection(&found, p.ff_name);
        }
        key[len - 1] = 0;
        if (dos::strappend(key, p.ff_name, 80))
            error(ERR_SYSTEM, "list", p.ff_name, "path too long");
    }

    if (find == 0 && isafile && len == 4 && FileOwn(p.ff_name))
        find = 1;
    if (find == 1)
        return;
    FILE_CheckRead();
    // The file that this run's own output goes to is in use: deleting it
    // would pull it from under the run (on DOS, damage the file system).
    if (isafile && dos::isoutput(p.ff_name)) {
        outputkept++;
        return;
    }
    if ((p.ff_attrib & dos::FA_RDONLY) &&
        FileFailed(dos::chmod(p.ff_name, dos::WRITE_PERMISSION), p.ff_name, "make writable", key))
        return;
    if (isafile) {
        if (FileFailed(dos::unlink(p.ff_name), p.ff_name, "delete", key))
            return;
        FILE_LogEntry(LOG_FILE_DELETED, key);
    } else {
        if (FileFailed(dos::rmdir(p.ff_name), p.ff_name, "remove", key))
            return;
        FILE_LogEntry(LOG_DIR_DELETED, key);
    }
}

// Walks the current directory: a subdirectory's contents are judged before
// the subdirectory itself. Ends where it began.
static void DIR_All(dos::ffblk p)
{
    WALKSET_Enter();
    int fin = dos::findfirst("*.*", &p,
                             dos::FA_RDONLY | dos::FA_HIDDEN | dos::FA_SYSTEM | dos::FA_DIREC |
                                 dos::FA_ARCH);
    while (fin == 0) {
        if (p.ff_name[0] != '.') {
            if (p.ff_attrib & dos::FA_DIREC) {
                if (dos::chdir(p.ff_name) == 0) {
                    // A directory that holds the run's output stays with it.
                    long kept = outputkept;
                    DIR_All(p);
                    // The rest of this level, judged from anywhere else,
                    // would be judged by another section's names.
                    if (dos::chdir("..") != 0)
                        error(ERR_SYSTEM, "enter", "..");
                    if (outputkept == kept)
                        FileNoDir(p, 0);
                } else if (!FileGone(p.ff_name)) {
                    error(ERR_SYSTEM, "enter", p.ff_name);
                }
            } else {
                FileNoDir(p, 1);
            }
        }
        fin = dos::findnext(&p);
        Status();
    }
    WALKSET_Leave();
}

void OptionMaint()
{
    dos::ffblk p = {};

    Concatena();
    JOB_SelectDrive();
    // Where a short name may come to stand for another entry, the archive's
    // names would keep the wrong files and delete the right ones.
    if (!dos::stablenames(drive + 2))
        error(ERR_SYSTEM, "maintain", "\\", "its short names may change (not a FAT drive)");
    // Where the platform cannot name the file that the run's output goes
    // to, that file could be any file of the drive: none may be deleted.
    int own = dos::outputondrive(drive + 2);
    if (own != 0)
        error(ERR_SYSTEM, "maintain", "\\",
              own == 1 ? "standard output is a file on this drive"
                       : "standard error is a file on this drive");
    outputkept = 0;
    JOB_OpenArchive();
    FILE_CreateLog();
    FILE_ReadAll();
    // An archive without a section for this drive's root is not this drive's
    // archive, and by it everything on the drive would go.
    char root[5] = {(char)('C' + drive), ':', '\\', (char)0xFE, 0};
    Card found;
    if (!LIST_Search(&found, root))
        error(ERR_BAD_ARCHIVE, "read", filename, "it has no section for the drive's root");
    TRUST_Drive(1);
    dos::rewind(FileWork);
    DIR_All(p);
    JOB_Finish();
}
