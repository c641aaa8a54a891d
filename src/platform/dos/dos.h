// Shared internals of the DOS platform layer: the register block of a DOS
// service call, the start-up of the store and the interrupts, and the
// pieces that the process end shares.
#ifndef ZORNIK_PLATFORM_DOS_DOS_H
#define ZORNIK_PLATFORM_DOS_DOS_H

// Set by the critical-error handler when it fails a service, with the
// code that DOS gave it for the error (DI: 0 write-protected, 2 not ready,
// 8 sector not found, 0Ch general failure...).
extern "C" char dos_critical_failed;
extern "C" unsigned short dos_critical_code;

namespace dos {
namespace sys {

// The 16-bit registers that DOS and the BIOS take and return. Everything
// lives in one segment, so a pointer's 32-bit offset fits in 16 bits.
struct Regs {
    unsigned short ax, bx, cx, dx, si, di;
};

// int 21h with r; true when DOS set the carry flag (ax then holds the error,
// which last_error keeps for the failure line). A call that DOS failed after
// a critical error gives the disk's error, numbered as DOS's extended errors
// from 13h (write-protected) on: DOS's own answer to it is 53h or, from
// FreeDOS, "access denied", which would tell of the entry, not the disk.
bool int21(Regs &r);
extern unsigned short last_error;
// The code that a short write leaves in last_error.
const unsigned short DISK_FULL = 0x27;
// int 10h with r.
void int10(Regs &r);
// int 16h with r; true when the zero flag came back clear (for AH=01h: a
// key waits).
bool int16(Regs &r);

inline unsigned short offset_of(const void *p)
{
    return (unsigned short)(unsigned long)p;
}

// False for a path with a wildcard, which would let DOS pick an entry of
// its own choosing: every path of ours names one entry.
bool plain(const char *path);

// A byte and a word of the BIOS data area at segment 0x40.
unsigned char bios_byte(unsigned short offset);
unsigned short bios_word(unsigned short offset);

// Takes the store's memory from DOS: every block it has free.
void store_init();
// Counts the store's store_free_all calls: a block taken before a change of
// the count is gone.
unsigned long store_generation();

// Whether path exists, told from the listing of its directory: 1 or 0, or
// -1 when the listing cannot tell (DOS is to be asked).
int listing_exists(const char *path);
// Forgets every listing: the program has changed a directory.
void listing_forget();

// Takes over Ctrl-C (int 23h) and DOS's critical errors (int 24h).
void interrupts_init();

// ---- process end --------------------------------------------------------------
void console_flush();

// The test build's measure of the stack (stack.cpp): paint at the start,
// report at the end; nothing in ZORNIK.EXE.
void stack_paint();
void stack_report();

}  // namespace sys
}  // namespace dos

#endif
