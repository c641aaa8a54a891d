// The store: memory outside the program's own data for the directory list,
// its index and the name sets of /R. The core reaches what it keeps there
// only through these calls and only by copies, so the same core runs where
// no pointer of the program can address that memory: on DOS the store is
// the conventional and upper memory beyond the program's 64 KiB segment.
#ifndef ZORNIK_PLATFORM_STORE_H
#define ZORNIK_PLATFORM_STORE_H

namespace dos {

// A block of the store; 0 is no block.
typedef unsigned long block;

// A new block of size bytes, all zero, or 0 when the store has no room
// for it.
block store_new(unsigned long size);
// Copies n bytes from offset of b into dst, or as many as b holds from
// offset on; returns the number copied.
unsigned int store_read(block b, unsigned long offset, void *dst, unsigned int n);
// Copies n bytes of src to offset of b; nothing lands past b's end.
void store_write(block b, unsigned long offset, const void *src, unsigned int n);
// Compares the zero-terminated text at offset of b with text, as strcmp
// does, byte for byte; b's end counts as the end of its text.
int store_compare(block b, unsigned long offset, const char *text);
// Gives b back; 0 does nothing.
void store_free(block b);
// Gives every block back at once.
void store_free_all();

}  // namespace dos

#endif
