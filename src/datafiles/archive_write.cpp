// Writing the archive: section marker, path line, file lines.
#include "control/control.h"
#include "control/state.h"
#include "datafiles/archive.h"
#include "platform/disk.h"
#include "platform/stream.h"
#include "platform/system.h"

const char FILE_MARK[8] = {(char)0xF9, '_', 'D', 'I', 'R', '_', (char)0xF9, 0};
const char FILE_DRAFT[8] = {(char)0xF9, '_', 'N', 'E', 'W', '_', (char)0xF9, 0};

void FILE_WriteMark()
{
    dos::fprintf(FileWork, "%s%c", FILE_MARK, '\n');
}

void FILE_WriteDraft()
{
    dos::fprintf(FileWork, "%s%c", FILE_DRAFT, '\n');
}

// A section's key is its path line: the directory's path in upper case,
// one trailing backslash and 0xFE. 0 when it does not fit in key[80]: no
// section has such a key. A directory whose path cannot be told has no key
// at all: by any other, /R would judge its entries against the wrong
// section.
char FILE_TryDirKey(char *key, const char *name)
{
    key[0] = 0;
    if (dos::getcwd(key, 80) == 0)
        error(ERR_SYSTEM, "list", name != 0 ? name : "");
    dos::strupr(key);
    int len = dos::strlen(key);
    return !(((len == 0 || key[len - 1] != '\\') && dos::strappend(key, "\\", 80)) ||
             (name != 0 && (dos::strappend(key, name, 80) || dos::strappend(key, "\\", 80))) ||
             dos::strappend(key, "\xFE", 80));
}

void FILE_DirKey(char *key, const char *name)
{
    if (!FILE_TryDirKey(key, name))
        error(ERR_SYSTEM, "list", name != 0 ? name : "", "path too long");
}

// The current directory's path line; the root's section also lists the
// log, which /C itself never sees.
void FILE_WritePath()
{
    char key[80];
    FILE_DirKey(key, 0);
    dos::fprintf(FileWork, "%s%c", key, '\n');
    if (dos::strlen(key) == 4)
        dos::fprintf(FileWork, "ZORNIK.LOG%c", '\n');
}

void FILE_WriteFile(dos::ffblk p)
{
    if (p.ff_name[0] == '.' || (p.ff_attrib & dos::FA_DIREC))
        return;
    dos::strupr(p.ff_name);
    dos::fprintf(FileWork, "%s%c", p.ff_name, '\n');
}
