// The process end: every open stream is flushed and closed and the
// console's buffered text written before DOS ends the program with its exit
// status.
#include "platform/dos/dos.h"
#include "platform/raw.h"
#include "platform/system.h"

namespace dos {

void exit(int status)
{
    streams::close_all();
    sys::stack_report();
    sys::console_flush();
    sys::Regs r = {};
    r.ax = (unsigned short)(0x4C00 | (status & 0xFF));
    sys::int21(r);
    for (;;) {
    }
}

}  // namespace dos
