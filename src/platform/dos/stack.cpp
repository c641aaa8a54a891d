// The stack's high-water mark, for the suite's test build ZSTACK.EXE
// (compiled with ZORNIK_STACK_REPORT): the start paints the stack's reserve
// below where the stack stands, and the end counts from the reserve's
// bottom the bytes that nothing wrote, the program, DOS and the BIOS and
// their interrupts alike, and says so in a last line of standard output,
// "stack: N of M bytes unused". ZORNIK.EXE does neither.
#include "platform/console.h"
#include "platform/dos/dos.h"

#ifdef ZORNIK_STACK_REPORT

extern "C" unsigned char __bss_end[];
extern "C" unsigned char __near_top[];

namespace dos {
namespace sys {

namespace {

const unsigned char PAINT = 0xA5;

}  // namespace

void stack_paint()
{
    unsigned long sp;
    asm volatile("movl %%esp, %0" : "=r"(sp));
    for (unsigned char *c = __bss_end; c < (unsigned char *)(sp - 32); c++)
        *(volatile unsigned char *)c = PAINT;
}

void stack_report()
{
    unsigned int unused = 0;
    while (__bss_end + unused < __near_top && __bss_end[unused] == PAINT)
        unused++;
    dos::printf("stack: %u of %u bytes unused\n", unused, (unsigned int)(__near_top - __bss_end));
}

}  // namespace sys
}  // namespace dos

#else

namespace dos {
namespace sys {

void stack_paint() {}

void stack_report() {}

}  // namespace sys
}  // namespace dos

#endif
