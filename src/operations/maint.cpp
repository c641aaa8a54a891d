// /R: walk the drive depth first and delete every file and directory that
// the archive does not list, logging each deletion once it has succeeded.
// The walk enters only the directories the archive lists; an entry it does
// not list goes whole, by the names the drive gives it. A refusal of one
// entry leaves that entry, never the rest: the run goes on to the end and
// then says what stayed. With /N nothing changes: the deletions are shown.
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
// Entries that stay though the run was to judge them: each has had its line.
static long leftover;
// The archive lists a directory whose parent it does not list (an edited
// archive): an unlisted directory may then hold a listed one.
static char orphans;
// The last twins named, so that each pair gets one line.
static char reported[160];
// A preview has shown the directory at the log's name.
static char logshown;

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

// The DOS path of the current directory's entry name, for a line.
static void FilePath(char *path, const char *name)
{
    if (dos::getcwd(path, 80) == 0)
        path[0] = 0;
    int len = dos::strlen(path);
    if (len > 0 && path[len - 1] != '\\')
        dos::strappend(path, "\\", 160);
    dos::strappend(path, name, 160);
}

// An entry that stays: its line on standard error now, the count at the
// end. Where the line shows among the console's texts, the progress line
// goes on below it.
static void FileWarn(const char *action, const char *path, const char *host)
{
    if (dos::warning(action, path, host, 0))
        STATUS_Start();
    leftover++;
}

// The same for the current directory's entry name.
__attribute__((noinline)) static void FileLeft(const char *action, const char *name)
{
    char path[160];
    FilePath(path, name);
    FileWarn(action, path, 0);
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

// What a deletion leaves behind: a line of the log, or of the preview.
static void FileDeleted(LogText kind, const char *path, const char *host)
{
    if (oppreview == 0) {
        FILE_LogEntry(kind, path, host);
        return;
    }
    dos::printf("%s%s", TextLog[kind], path);
    if (host != 0 && host[0] != 0)
        dos::printf("\t%s", host);
    dos::printf("\n");
}

// Each step of a purge, as the walk would take it.
static void FileStep(void *context, const dos::Purged *step)
{
    (void)context;
    switch (step->event) {
    case dos::PURGE_STEP:
        Status();
        break;
    case dos::PURGE_DELETED:
        FileDeleted(step->isdir ? LOG_DIR_DELETED : LOG_FILE_DELETED, step->path, step->host);
        break;
    case dos::PURGE_REFUSED:
        FileWarn(step->action, step->path, step->host);
        break;
    case dos::PURGE_OWN:
        outputkept++;
        break;
    default:
        dos::failure(step->action, step->path, 0);
        error(ERR_SYSTEM);
    }
}

// Deletes the entry the search p has just delivered, whole.
static void FilePurge(const dos::ffblk *p)
{
    FILE_CheckRead();
    dos::purge(p, oppreview, FileStep, 0);
}

// Whether the list holds a directory below the one whose key is key.
static int FileListsBelow(const char *key)
{
    int len = dos::strlen(key) - 1;  // without the 0xFE
    Card c;
    for (char more = LIST_First(&c); more; more = LIST_Next(&c)) {
        int i = 0;
        while (i < len && c.subpath[i] == key[i])
            i++;
        if (i == len && c.subpath[len] != (char)0xFE)
            return 1;
    }
    return 0;
}

// Looks for sections whose parent directory has none.
static void FileOrphans()
{
    orphans = 0;
    Card c;
    for (char more = LIST_First(&c); more && !orphans; more = LIST_Next(&c)) {
        char parent[80];
        dos::strcpy(parent, c.subpath);
        int len = dos::strlen(parent);
        if (len <= 4)
            continue;  // the root, or no path at all
        len -= 3;      // before the trailing backslash and the 0xFE
        while (len > 0 && parent[len] != '\\')
            len--;
        parent[len + 1] = (char)0xFE;
        parent[len + 2] = 0;
        Card found;
        if (!LIST_Search(&found, parent))
            orphans = 1;
    }
}

static void DIR_All(dos::ffblk p);

// An unlisted directory that holds a listed one (an edited archive): it is
// walked like a listed one, and cannot go.
static void FileOrphanRemove(const dos::ffblk &p);

static void FileOrphanDir(const dos::ffblk &p)
{
    if (dos::chdir(p.ff_name) != 0) {
        if (!FileGone(p.ff_name))
            error(ERR_SYSTEM, "enter", p.ff_name);
        return;
    }
    long kept = outputkept;
    DIR_All(p);
    if (dos::chdir("..") != 0)
        error(ERR_SYSTEM, "enter", "..");
    if (outputkept != kept || oppreview)
        return;
    FileOrphanRemove(p);
}

__attribute__((noinline)) static void FileOrphanRemove(const dos::ffblk &p)
{
    char key[80];
    FILE_DirKey(key, p.ff_name);
    key[dos::strlen(key) - 2] = 0;
    FILE_CheckRead();
    if ((p.ff_attrib & dos::FA_RDONLY) &&
        FileFailed(dos::chmod(p.ff_name, dos::WRITE_PERMISSION), p.ff_name, "make writable", key))
        return;
    if (FileFailed(dos::rmdir(p.ff_name), p.ff_name, "remove", key))
        return;
    FILE_LogEntry(LOG_DIR_DELETED, key);
}

// Deletes the unlisted directory that stands at the log's name, the log
// waiting meanwhile: it is made once its place is free, and then names
// these deletions first. A preview shows them first as well.
static void FileLogPlace()
{
    char key[16] = {(char)('C' + drive), ':', '\\', 0};
    dos::strappend(key, "ZORNIK.LOG\\\xFE", sizeof key);
    Card found;
    if (LIST_Search(&found, key))
        error(ERR_DESTINATION, "open", FILE_LOG,
              "it is a directory that the archive lists; remove it");
    dos::ffblk p = {};
    if (dos::findfirst(FILE_LOG, &p, dos::FA_DIREC | dos::FA_HIDDEN | dos::FA_SYSTEM) != 0)
        error(ERR_DESTINATION, "open", FILE_LOG);
    if (oppreview == 0)
        FILE_StartLog(1);
    FilePurge(&p);
    if (oppreview == 0)
        FILE_OpenLogHeld();
    logshown = oppreview;
}

// What becomes of an entry.
enum Judged { JUDGED_KEPT, JUDGED_WALKED, JUDGED_GONE, JUDGED_ORPHAN };

// Judges one entry of the current directory. A directory stays when the
// archive has a section for it, and is walked; a file stays when its own
// directory's section names it. Whatever does not stay goes whole. Its
// buffers are gone before the walk goes down: on DOS the stack has room
// for little more per level than the search.
__attribute__((noinline)) static char FileNoDir(const dos::ffblk *p)
{
    int isafile = (p->ff_attrib & dos::FA_DIREC) == 0;
    int twin = dos::twin(p);
    // The directory at the log's name, which a preview showed first.
    if (logshown && !isafile && dos::strcmp(p->ff_name, "ZORNIK.LOG") == 0) {
        char here[80];
        if (dos::getcwd(here, 80) != 0 && dos::strlen(here) == 3)
            return JUDGED_KEPT;
    }
    Card found;
    char key[80], dirkey[80];
    // A name in another form than the archive keeps is none of its own; a
    // key that does not fit is no section's. Of twins, either form counts.
    char asdir = 0, asfile = 0;
    if (!isafile || twin)
        asdir = FILE_TryDirKey(key, p->ff_name) && LIST_Search(&found, key);
    if (isafile || twin) {
        FILE_TryDirKey(dirkey, 0);
        if (LIST_Search(&found, dirkey)) {
            int known = WALKSET_Find(&found, p->ff_name);
            asfile = known >= 0 ? (char)known : FileInSection(&found, p->ff_name);
        }
        if (!asfile && dos::strlen(dirkey) == 4 && FileOwn(p->ff_name))
            asfile = 1;
    }
    // Of twins of the run's own archive and log, the one under the very name
    // that the run gives its files is its own; no archive recorded others.
    if (twin && !asdir && dos::strlen(dirkey) == 4 && FileOwn(p->ff_name))
        return dos::literal(p) ? JUDGED_KEPT : JUDGED_GONE;
    // Entries that one DOS name stands for: the archive cannot tell which
    // it recorded. Both stay; the line names them once.
    if (twin && (asdir || asfile)) {
        char path[160];
        FilePath(path, p->ff_name);
        if (dos::strcmp(path, reported) != 0) {
            dos::strcpy(reported, path);
            dos::twin(p);  // the reason names them, and no one host path does
            FileWarn("judge", path, "");
        }
        return JUDGED_KEPT;
    }
    if (isafile ? asfile : asdir)
        return isafile ? JUDGED_KEPT : JUDGED_WALKED;
    if (!isafile && orphans && FileListsBelow(key))
        return JUDGED_ORPHAN;
    return JUDGED_GONE;
}

// Walks a listed directory of the current one.
static void FileWalk(const dos::ffblk &p)
{
    if (dos::chdir(p.ff_name) == 0) {
        TRUST_Entered();
        DIR_All(p);
        // The rest of this level, judged from anywhere else, would be
        // judged by another section's names.
        if (dos::chdir("..") != 0)
            error(ERR_SYSTEM, "enter", "..");
    } else if (dos::refused()) {
        FileLeft("enter", p.ff_name);
    } else if (!FileGone(p.ff_name)) {
        error(ERR_SYSTEM, "enter", p.ff_name);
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
            char judged = FileNoDir(&p);
            if (judged == JUDGED_WALKED)
                FileWalk(p);
            else if (judged == JUDGED_ORPHAN)
                FileOrphanDir(p);
            else if (judged == JUDGED_GONE)
                FilePurge(&p);
        }
        fin = dos::findnext(&p);
        Status();
    }
    WALKSET_Leave();
}

// The count of what stayed, as its own line: "3 entries could not be
// deleted".
static void FileLeftover()
{
    char text[48];
    char digits[12];
    int n = 0;
    for (long v = leftover; v > 0 && n < 11; v /= 10)
        digits[n++] = (char)('0' + v % 10);
    int at = 0;
    while (n > 0)
        text[at++] = digits[--n];
    text[at] = 0;
    dos::strappend(text,
                   leftover == 1 ? " entry could not be deleted" : " entries could not be deleted",
                   sizeof text);
    dos::failuretext(text);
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
    leftover = 0;
    reported[0] = 0;
    logshown = 0;
    // The last run's log goes out of force first: a run that stops from
    // here on leaves none that ends as a finished run's does. A preview
    // leaves it as it is. A directory at the log's name is junk like any
    // other, once the archive is known good.
    char logdir = FILE_LogIsDirectory();
    if (oppreview == 0 && !logdir)
        FILE_CreateLog();
    JOB_OpenArchive();
    FILE_ReadAll();
    // An archive without a section for this drive's root is not this drive's
    // archive, and by it everything on the drive would go.
    char root[5] = {(char)('C' + drive), ':', '\\', (char)0xFE, 0};
    Card found;
    if (!LIST_Search(&found, root))
        error(ERR_BAD_ARCHIVE, "read", filename, "it has no section for the drive's root");
    FileOrphans();
    TRUST_Drive(1);
    if (logdir)
        FileLogPlace();
    dos::rewind(FileWork);
    DIR_All(p);
    if (oppreview == 1) {
        JOB_Root();
        dos::printf("Preview of %c: ended: nothing deleted, %c:\\ZORNIK.LOG unchanged\n",
                    'C' + drive, 'C' + drive);
        dos::fclose(FileWork);
        FileWork = 0;
        return;
    }
    if (leftover == 0) {
        JOB_Finish();
        return;
    }
    // The run went to its end: the log says so; what stayed is counted.
    FILE_LogTrailer();
    FILE_FlushOrFail(FileWorkLog);
    FileLeftover();
    error(ERR_SYSTEM);
}
