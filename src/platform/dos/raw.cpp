// The raw seam of the streams on DOS handles (int 21h). A write that DOS
// takes only in part (a full disk) fails as "disk full".
#include "platform/dos/dos.h"
#include "platform/raw.h"

namespace dos {
namespace raw {

const int WRONG_WAY = 5;  // access denied
const int TOO_MANY = 4;   // too many open files

int open(const char *path, Access access)
{
    if (!sys::plain(path)) {
        sys::last_error = 3;  // path not found: no entry has such a name
        return -1;
    }
    if (access != READ)
        sys::listing_forget();  // the file may be new, or change
    sys::Regs r = {};
    // Create or empty; open to write over; open to read.
    r.ax = access == WRITE_NEW ? 0x3C00 : access == WRITE_OVER ? 0x3D01 : 0x3D00;
    r.cx = 0;
    r.dx = sys::offset_of(path);
    if (sys::int21(r))
        return -1;
    return r.ax;
}

int read(int handle, void *buffer, unsigned size)
{
    sys::Regs r = {};
    r.ax = 0x3F00;
    r.bx = (unsigned short)handle;
    r.cx = (unsigned short)size;
    r.dx = sys::offset_of(buffer);
    if (sys::int21(r))
        return -1;
    return r.ax;
}

bool write(int handle, const void *data, unsigned size)
{
    sys::Regs r = {};
    r.ax = 0x4000;
    r.bx = (unsigned short)handle;
    r.cx = (unsigned short)size;
    r.dx = sys::offset_of(data);
    if (sys::int21(r))
        return false;
    if (r.ax == size)
        return true;
    sys::last_error = sys::DISK_FULL;
    return false;
}

bool seek(int handle, long offset)
{
    sys::Regs r = {};
    r.ax = 0x4200;
    r.bx = (unsigned short)handle;
    r.cx = (unsigned short)((unsigned long)offset >> 16);
    r.dx = (unsigned short)offset;
    return !sys::int21(r);
}

// DOS 3.3 and later write a file's buffers to the disk on request
// (function 68h); an older DOS has no such call, and its buffers go out
// when it needs them.
bool commit(int handle)
{
    sys::Regs r = {};
    r.ax = 0x3000;
    sys::int21(r);
    unsigned short version = (unsigned short)(r.ax << 8 | r.ax >> 8);  // major, minor
    if (version < 0x031E)
        return true;
    r.ax = 0x6800;
    r.bx = (unsigned short)handle;
    return !sys::int21(r);
}

bool close(int handle)
{
    sys::Regs r = {};
    r.ax = 0x3E00;
    r.bx = (unsigned short)handle;
    return !sys::int21(r);
}

// DOS has no owners: whoever sits at the PC owns every file.
int trusted(int)
{
    return 0;
}

int error()
{
    return sys::last_error;
}

void set_error(int reason)
{
    sys::last_error = (unsigned short)reason;
}

// DISK_FULL is both a short write's code and DOS's own "insufficient disk
// space".
bool no_room(int reason)
{
    return reason == sys::DISK_FULL;
}

// Ctrl-C only notes the key, and a run that a critical error ends does so
// inside a DOS call, for which the streams count what they give as
// written: no stretch needs holding.
void hold() {}
void release() {}

}  // namespace raw
}  // namespace dos
