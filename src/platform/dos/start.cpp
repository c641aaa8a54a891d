// Program start: DOS loads the flat image at offset 0x100 of one segment,
// with the program segment prefix below it. The entry checks for a 386,
// clears the uninitialised data, splits the command tail into argc/argv and
// runs main; its result is the exit status.
#include "platform/dos/dos.h"
#include "platform/system.h"

int main(int argc, char *argv[]);

// The entry is plain 16-bit code up to the processor check, since the
// compiled code's 32-bit instructions would run wild on an 8086 or a 286.
// The 8086 keeps FLAGS bits 12-15 set; the 286 in real mode keeps them
// clear; a 386 lets a program change them.
asm(R"(
    .code16
    .section .text.start, "ax"
    .globl _start
_start:
    cld
    pushf
    pop %bx
    mov %bx, %ax
    and $0x0fff, %ax
    push %ax
    popf
    pushf
    pop %ax
    and $0xf000, %ax
    cmp $0xf000, %ax
    je 1f
    mov %bx, %ax
    or $0x7000, %ax
    push %ax
    popf
    pushf
    pop %ax
    push %bx
    popf
    test $0x7000, %ax
    jz 1f
    mov $__bss_start, %di
    mov $__bss_end, %cx
    sub %di, %cx
    xor %al, %al
    rep stosb
    movzwl %sp, %esp
    xorl %ebp, %ebp
    pushl %esp
    calll dos_start
1:
    mov $2f, %dx
    mov $0x09, %ah
    int $0x21
    mov $0x4c01, %ax
    int $0x21
2:
    .ascii "ZORNIK needs a 386 or later.\r\n$"
    .code16gcc
    .text
)");

// Offsets in the program segment prefix, defined by the linker script.
extern "C" unsigned char __psp_tail[128];  // length byte, then the tail
extern "C" char __heap_start[];
// Constructors of static objects, should any be linked in.
extern "C" void (*__init_array_start[])();
extern "C" void (*__init_array_end[])();

namespace {

// Room for every call chain below main: a walk 32 directories deep (the
// most that a 64-character current directory allows) with a search record
// per level, a maintenance check at the bottom, DOS and the BIOS.
const unsigned long STACK_RESERVE = 8192;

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

void say(const char *text)
{
    dos::sys::Regs r = {};
    r.ax = 0x4000;
    r.bx = 1;
    r.cx = (unsigned short)dos::strlen(text);
    r.dx = dos::sys::offset_of(text);
    dos::sys::int21(r);
}

}  // namespace

extern "C" [[noreturn]] void dos_start(unsigned long stack_top)
{
    int length = __psp_tail[0];
    if (length > 127)
        length = 127;
    for (int i = 0; i < length && __psp_tail[1 + i] != 0x0D; i++)
        tail[i] = (char)__psp_tail[1 + i];

    // DOS sets the stack below the top of the segment when less than
    // 64 KiB are free; the heap must then still leave the stack its room.
    unsigned long heap_start = (unsigned long)__heap_start;
    if (stack_top < heap_start + STACK_RESERVE + 1024) {
        say("Not enough memory.\r\n");
        dos::exit(1);
    }
    dos::sys::heap_init(heap_start, stack_top - STACK_RESERVE);
    dos::sys::interrupts_init();

    for (void (**f)() = __init_array_start; f != __init_array_end; f++)
        (*f)();

    int argc = split(tail);
    dos::exit(main(argc, args));
}
