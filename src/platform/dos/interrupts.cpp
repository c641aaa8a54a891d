// What DOS does on its own in the middle of a service: on Ctrl-C or
// Ctrl-Break it calls int 23h, on a drive that is not ready int 24h. Left
// to DOS, the first ends the program with the cursor hidden and the
// streams' buffers lost, and the second asks the user "Abort, Retry,
// Fail?" and may end it the same way. Here Ctrl-C ends the program as a
// failed run does, and a critical error makes the service fail, which the
// caller sees in its result. DOS puts both vectors back when the program
// ends.
#include "platform/console.h"
#include "platform/dos/dos.h"
#include "platform/system.h"

// DOS calls int 23h from inside one of the program's int 21h calls, with
// the program's registers and stack; a tiny program's segments are all
// one, so only the direction flag and ESP's upper half are set for the
// compiled code, and interrupts, which the int turned off, are let in
// again for the disk writes that follow. int 24h answers 3, "fail the
// call".
asm(R"(
    .code16
    .section .text.interrupts, "ax"
    .globl dos_on_break
dos_on_break:
    sti
    push %cs
    pop %ds
    push %cs
    pop %es
    cld
    movzwl %sp, %esp
    calll dos_break
    .globl dos_on_critical
dos_on_critical:
    mov $3, %al
    iret
    .code16gcc
    .text
)");

extern "C" void dos_on_break();
extern "C" void dos_on_critical();

extern "C" [[noreturn]] void dos_break()
{
    dos::_setcursortype(2);
    dos::exit(1);
}

namespace dos {
namespace sys {

namespace {

void set_vector(unsigned char number, void (*handler)())
{
    Regs r = {};
    r.ax = (unsigned short)(0x2500 | number);
    r.dx = offset_of((const void *)handler);
    int21(r);
}

}  // namespace

void interrupts_init()
{
    set_vector(0x23, dos_on_break);
    set_vector(0x24, dos_on_critical);
}

}  // namespace sys
}  // namespace dos
