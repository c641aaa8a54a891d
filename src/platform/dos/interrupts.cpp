// What DOS does on its own in the middle of a service: on Ctrl-C or
// Ctrl-Break it calls int 23h, on a drive that is not ready int 24h. Left
// to DOS, the first ends the program with the cursor hidden and the
// streams' buffers lost, and the second asks the user "Abort, Retry,
// Fail?" and may end it the same way. Here Ctrl-C ends the program as a
// failed run does, at the next step of the progress line, and a critical
// error makes the service fail, which the caller sees in its result; where
// DOS does not allow that, the run ends at once. DOS only looks for Ctrl-C
// in some of its services, so the progress line asks the keyboard as well
// (pollbreak). DOS puts both vectors back when the program ends.
#include "platform/console.h"
#include "platform/dos/dos.h"
#include "platform/system.h"

// DOS calls int 23h from inside one of the program's int 21h calls, before
// it carries the call out or between its parts. The handler only notes the
// break and returns, and DOS goes on with the call: ended from there, the
// run would not know whether the call was made (a file deleted, a line of
// the log written) and its log could leave out a deletion that was made.
//
// int 24h answers 3, "fail the call", when AH bit 3 says that DOS allows
// it, and keeps DOS's code for the error (DI's low byte) for int21, as the
// failed call's own code tells little. Otherwise DOS would take 3 for
// "abort" and end the program itself, so the handler leaves DOS instead:
// it drops its own return to DOS, the registers that DOS saved at the
// int 21h call and that call's return, which leaves the stack as it was
// before the call, and ends the run from there (DOS is whole again after
// the next service above 0Ch, the first write of the streams). A second
// such error while the run ends is left to DOS. A tiny program's segments
// are all one, so only the direction flag and ESP's upper half are set for
// the compiled code, and interrupts, which the int turned off, are let in
// again for the disk writes that follow.
asm(R"(
    .code16
    .section .text.interrupts, "ax"
    .globl dos_on_break
dos_on_break:
    movb $1, %cs:dos_break_pending
    iret
dos_end_run:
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
    testb $0x08, %ah
    jz 1f
    movw %di, %cs:dos_critical_code
    movb $1, %cs:dos_critical_failed
    mov $3, %al
    iret
1:
    cmpb $0, %cs:dos_critical_ending
    je 2f
    mov $2, %al
    iret
2:
    movb $1, %cs:dos_critical_ending
    add $30, %sp
    jmp dos_end_run
    .code16gcc
    .text
)");

extern "C" void dos_on_break();
extern "C" void dos_on_critical();
extern "C" char dos_critical_ending;
extern "C" char dos_break_pending;
char dos_critical_ending;
char dos_break_pending;
char dos_critical_failed;
unsigned short dos_critical_code;

extern "C" [[noreturn]] void dos_break()
{
    dos::_setcursortype(2);
    dos::exit(1);
}

namespace dos {

// A break that DOS noticed, or a Ctrl-C (character 03h) or the Ctrl-Break
// word (0000h) at the head of the keyboard's buffer, which is taken, ends
// the run; any other key stays for whoever reads the keyboard next, as
// DOS's own check leaves it. The BIOS is asked only when its buffer's head
// and tail pointers (0040:001A and 0040:001C) say that a key waits: most
// steps cost three reads.
void pollbreak()
{
    if (dos_break_pending)
        dos_break();
    if (sys::bios_word(0x1A) == sys::bios_word(0x1C))
        return;
    sys::Regs r = {};
    r.ax = 0x0100;
    if (!sys::int16(r))
        return;
    if ((r.ax & 0xFF) != 0x03 && r.ax != 0x0000)
        return;
    r = sys::Regs{};
    r.ax = 0x0000;
    sys::int16(r);
    dos_break();
}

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
