// The gates to DOS (int 21h), the video BIOS (int 10h) and the keyboard
// BIOS (int 16h), and one read of the BIOS data area.
#include "platform/dos/dos.h"

namespace dos {
namespace sys {

unsigned short last_error;

// The carry flag is cleared first: a service that does not define it
// leaves the caller's, which the compiled code may have left set.
bool int21(Regs &r)
{
    bool carry;
    dos_critical_failed = 0;
    asm volatile("clc\n\t"
                 "int $0x21"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di),
                   "=@ccc"(carry)
                 :
                 : "memory");
    if (carry) {
        if (dos_critical_failed)
            r.ax = (unsigned short)(0x13 + (dos_critical_code & 0xFF));
        last_error = r.ax;
    }
    return carry;
}

// Some video BIOSes change registers that they return nothing in, BP among
// them; every one that the compiler may use is taken as changed, and BP is
// kept by hand since the compiler may need it.
void int10(Regs &r)
{
    asm volatile("pushl %%ebp\n\t"
                 "int $0x10\n\t"
                 "popl %%ebp"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di)
                 :
                 : "memory", "cc");
}

bool int16(Regs &r)
{
    bool waiting;
    asm volatile("pushl %%ebp\n\t"
                 "int $0x16\n\t"
                 "popl %%ebp"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di),
                   "=@ccnz"(waiting)
                 :
                 : "memory");
    return waiting;
}

unsigned short bios_word(unsigned short offset)
{
    unsigned short value;
    asm volatile("pushw %%es\n\t"
                 "mov $0x40, %%ax\n\t"
                 "mov %%ax, %%es\n\t"
                 "movw %%es:(%%bx), %%ax\n\t"
                 "popw %%es"
                 : "=&a"(value)
                 : "b"(offset)
                 : "memory");
    return value;
}

unsigned char bios_byte(unsigned short offset)
{
    unsigned short value;
    asm volatile("pushw %%es\n\t"
                 "mov $0x40, %%ax\n\t"
                 "mov %%ax, %%es\n\t"
                 "movb %%es:(%%bx), %%al\n\t"
                 "popw %%es"
                 : "=&a"(value)
                 : "b"(offset)
                 : "memory");
    return (unsigned char)value;
}

}  // namespace sys
}  // namespace dos
