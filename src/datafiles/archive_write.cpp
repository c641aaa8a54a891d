// Writing the archive: section marker, path line, file lines.
#include "control/state.h"
#include "datafiles/archive.h"
#include "platform/disk.h"
#include "platform/stream.h"
#include "platform/system.h"

const char FILE_MARK[8] = {(char)0xF9, '_', 'D', 'I', 'R', '_', (char)0xF9, 0};
const char FILE_DRAFT[8] = {(char)0xF9, '_', 'N', 'E', 'W', '_', (char)0xF9, 0};

void FILE_WriteMark()
{
    dos::fprintf(FileWork, "%c_DIR_%c%c", 0xF9, 0xF9, '\n');
}

void FILE_WriteDraft()
{
    dos::fprintf(FileWork, "%s%c", FILE_DRAFT, '\n');
}

// The current directory's path with one trailing backslash and 0xFE; the
// root's section also lists the log, which /C itself never sees.
void FILE_WritePath()
{
    char buffer[80];
    buffer[0] = 0;
    dos::getcwd(buffer, 80);
    dos::strupr(buffer);
    int len = dos::strlen(buffer);
    if (len == 0 || buffer[len - 1] != '\\')
        dos::strappend(buffer, "\\", 80);
    dos::fprintf(FileWork, "%s", buffer);
    dos::fprintf(FileWork, "%c%c", 0xFE, '\n');
    if (buffer[3] == 0)
        dos::fprintf(FileWork, "ZORNIK.LOG%c", '\n');
}

void FILE_WriteFile(dos::ffblk p)
{
    if (p.ff_name[0] == '.' || (p.ff_attrib & dos::FA_DIREC))
        return;
    dos::strupr(p.ff_name);
    dos::fprintf(FileWork, "%s%c", p.ff_name, '\n');
}
