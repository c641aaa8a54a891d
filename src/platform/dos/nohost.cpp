// What the Linux build takes from its host and DOS has not: options of the
// host's own, a lock that another run holds, letters mapped to folders, a
// host log. The command line, the drives and the output stay DOS's.
#include "platform/console.h"
#include "platform/disk.h"
#include "platform/system.h"

namespace dos {

int hostcommand(int, char *[])
{
    return -1;
}

// DOS runs one program at a time.
int lockbusy()
{
    return 0;
}

// DOS's own drives: the command line tells of a letter as it always did.
int nodrive(int, int)
{
    return 0;
}

void hostlog(const char *, const char *, const char *) {}

}  // namespace dos
