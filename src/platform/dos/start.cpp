// Program start: DOS loads the image at offset 0x100 of the program's
// segment, with the program segment prefix below it (zornik.ld). The entry
// puts the stack inside the memory DOS gave, checks for a 386, DOS 3.0 and
// a block as large as the near segment, clears the uninitialised data,
// takes the store from DOS, splits the command tail into argc/argv and runs
// main; its result is the exit status.
#include "platform/dos/dos.h"
#include "platform/system.h"

int main(int argc, char *argv[]);

// The entry is plain 8086 code up to the processor check, since the
// compiled code's 32-bit instructions would run wild on an 8086 or a 286.
// Nothing is written before the stack's top lies inside the block that DOS
// gave (PSP:2 holds the segment just past it): a loader that gives less
// than the header asks for must not have the program write past its
// block. The 8086 keeps FLAGS bits 12-15 set; the 286 in real mode keeps
// them clear; a 386 lets a program change them. DOS before 2.0 has no
// exit status, and is left through int 20h, also when the processor is
// what refuses the program.
asm(R"(
    .code16
    .section .text.start, "ax"
    .globl _start
_start:
    cld                         # string instructions count upward
    # The stack's top: the near segment's, or the block's end if DOS gave
    # less. DS is still the PSP here.
    mov %cs, %ax
    mov 0x2, %dx                # PSP:2, the segment past the block
    sub %ax, %dx                # paragraphs from the PSP on
    mov $__near_top, %bx
    cmp $__near_paragraphs, %dx
    jae .Lstart_stack
    mov %dx, %bx
    mov $4, %cl                 # an 8086 shifts by 1 or by %cl only
    shl %cl, %bx                # paragraphs to bytes
.Lstart_stack:
    cli                         # no interrupt on a half-moved stack
    mov %ax, %ss
    mov %bx, %sp
    sti
    mov %ax, %ds                # one segment for code, data and stack
    mov %ax, %es
    # The processor: do FLAGS bits 12-15 clear?
    pushf
    pop %bx                     # the FLAGS to put back
    mov %bx, %ax
    and $0x0fff, %ax
    push %ax
    popf
    pushf
    pop %ax
    and $0xf000, %ax
    cmp $0xf000, %ax            # all four still set: an 8086
    je .Lstart_no_386
    # Do bits 12-14 set?
    mov %bx, %ax
    or $0x7000, %ax
    push %ax
    popf
    pushf
    pop %ax
    push %bx
    popf                        # FLAGS as they were
    test $0x7000, %ax           # all three still clear: a 286
    jz .Lstart_no_386
    mov $0x3000, %ax            # the DOS version: the major in %al
    int $0x21
    cmp $3, %al
    jb .Lstart_old_dos
    # The block is measured only now, so that a machine or a DOS that
    # cannot run the program at all is told that first.
    mov %cs, %ax
    mov 0x2, %dx
    sub %ax, %dx
    cmp $__near_paragraphs, %dx
    jb .Lstart_no_memory
    # The uninitialised data, which DOS leaves as it found it, starts at 0.
    mov $__bss_start, %di
    mov $__bss_end, %cx
    sub %di, %cx
    xor %al, %al
    rep stosb
    movzwl %sp, %esp            # the compiled code takes all of %esp as the stack
    xorl %ebp, %ebp             # no frame above the first
    calll dos_start             # 32 bits for its 32-bit return; it never returns
.Lstart_no_memory:
    mov $.Lstart_memory_text, %dx
    jmp .Lstart_say
.Lstart_no_386:
    mov $0x3000, %ax            # the DOS version, for the way out (DOS 1: 0)
    int $0x21
    mov $.Lstart_386_text, %dx
    jmp .Lstart_say_by_version
.Lstart_old_dos:
    mov $.Lstart_dos_text, %dx
.Lstart_say_by_version:         # the text at %dx; %al: DOS's major version
    push %ax                    # the major version, across the message
    mov $0x09, %ah
    int $0x21
    pop %ax
    cmp $2, %al
    jae .Lstart_fail            # DOS 2 has an exit status
    int $0x20                   # DOS 1 has not: the plain end
.Lstart_say:
    mov $0x09, %ah              # the text at %dx, up to its "$"
    int $0x21
.Lstart_fail:
    mov $0x4c01, %ax            # exit status 1
    int $0x21
.Lstart_memory_text:
    .ascii "Not enough free memory to run ZORNIK.\r\n$"
.Lstart_dos_text:
    .ascii "ZORNIK needs DOS 3.0 or later.\r\n$"
.Lstart_386_text:
    .ascii "ZORNIK needs a 386 or later.\r\n$"
    # Back to what the compiler emits for the rest of this file.
    .code16gcc
    .text
)");

// Offsets in the program segment prefix, defined by the linker script.
extern "C" unsigned char __psp_tail[128];  // length byte, then the tail
// Constructors of static objects, should any be linked in.
extern "C" void (*__init_array_start[])();
extern "C" void (*__init_array_end[])();

namespace {

// The command tail, copied before anything can use the default transfer
// area at offset 0x80 that it shares.
char tail[128];
char program[] = "ZORNIK.EXE";  // argv[0]; never read
char *args[64];

int split(char *text)
{
    int argc = 0;
    args[argc++] = program;
    char *c = text;
    while (*c != 0 && argc < 63) {
        while (*c == ' ' || *c == '\t')
            *c++ = 0;
        if (*c == 0)
            break;
        args[argc++] = c;
        while (*c != 0 && *c != ' ' && *c != '\t')
            c++;
    }
    args[argc] = 0;
    return argc;
}

}  // namespace

extern "C" [[noreturn]] void dos_start()
{
    dos::sys::stack_paint();
    int length = __psp_tail[0];
    if (length > 127)
        length = 127;
    for (int i = 0; i < length && __psp_tail[1 + i] != 0x0D; i++)
        tail[i] = (char)__psp_tail[1 + i];

    dos::sys::store_init();
    dos::sys::interrupts_init();

    for (void (**f)() = __init_array_start; f != __init_array_end; f++)
        (*f)();

    int argc = split(tail);
    dos::exit(main(argc, args));
}
