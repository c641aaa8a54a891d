// The store on DOS: the memory that DOS hands out beyond the program's near
// segment. At the start the program's own block shrinks to the near
// segment and every free block is taken, upper memory blocks first where
// DOS offers them; the allocation strategy and the upper-memory link are
// put back at once, and DOS frees the blocks when the program ends. A block
// of the store is named by the linear address of its data, and every
// access loads a segment register for that address (FS for reading, ES for
// writing), which works in real mode and in virtual 8086 mode under a
// memory manager alike.
//
// Within the regions that DOS gave, blocks carry a 4-byte header: the size
// asked for in its low 24 bits, and in its top byte the bytes the block
// has beyond its rounded size. Freed blocks go to an address-ordered list
// and merge with free neighbours; a free block at a region's top gives its
// room back to the region.
#include "platform/dos/dos.h"
#include "platform/store.h"

extern "C" char __near_paragraphs[];

namespace dos {

namespace {

struct Region {
    unsigned long start;
    unsigned long top;  // first byte never handed out
    unsigned long end;
};

const int REGIONS = 16;
Region regions[REGIONS];
int region_count;
unsigned long free_list;  // header of the first free block; 0: none
unsigned long generation;

const unsigned long HEADER = 4;
const unsigned long SMALLEST = 8;  // a free block's size and link
const unsigned long LARGEST = 0x00FFFFFFUL;

unsigned short seg_of(unsigned long a)
{
    return (unsigned short)(a >> 4);
}

unsigned short off_of(unsigned long a)
{
    return (unsigned short)(a & 15);
}

// The copies move at most 0xFFF0 bytes at a time, so that no offset runs
// past its segment's end.
inline __attribute__((always_inline)) void far_in(unsigned long from, void *to, unsigned short n)
{
    unsigned short s = off_of(from), d = sys::offset_of(to), k = n;
    asm volatile("movw %w[seg], %%fs\n\t"
                 "rep movsb %%fs:(%%si), %%es:(%%di)"
                 : "+S"(s), "+D"(d), "+c"(k)
                 : [seg] "r"(seg_of(from))
                 : "memory");
}

inline __attribute__((always_inline)) void far_out(unsigned long to, const void *from,
                                                   unsigned short n)
{
    unsigned short s = sys::offset_of(from), d = off_of(to), k = n;
    asm volatile("pushw %%es\n\t"
                 "movw %w[seg], %%es\n\t"
                 "rep movsb\n\t"
                 "popw %%es"
                 : "+S"(s), "+D"(d), "+c"(k)
                 : [seg] "r"(seg_of(to))
                 : "memory");
}

void far_read(unsigned long from, void *to, unsigned long n)
{
    char *dst = (char *)to;
    while (n > 0xFFF0) {
        far_in(from, dst, 0x8000);
        from += 0x8000;
        dst += 0x8000;
        n -= 0x8000;
    }
    far_in(from, dst, (unsigned short)n);
}

void far_write(unsigned long to, const void *from, unsigned long n)
{
    const char *src = (const char *)from;
    while (n > 0xFFF0) {
        far_out(to, src, 0x8000);
        to += 0x8000;
        src += 0x8000;
        n -= 0x8000;
    }
    far_out(to, src, (unsigned short)n);
}

void far_zero(unsigned long to, unsigned long n)
{
    while (n > 0) {
        unsigned short c = n > 0x8000 ? 0x8000 : (unsigned short)n;
        unsigned short d = off_of(to), k = c;
        asm volatile("pushw %%es\n\t"
                     "movw %w[seg], %%es\n\t"
                     "rep stosb\n\t"
                     "popw %%es"
                     : "+D"(d), "+c"(k)
                     : [seg] "r"(seg_of(to)), "a"((unsigned char)0)
                     : "memory");
        to += c;
        n -= c;
    }
}

inline __attribute__((always_inline)) unsigned long far_long(unsigned long at)
{
    unsigned long v;
    unsigned short s = off_of(at);
    asm volatile("movw %w[seg], %%fs\n\t"
                 "movl %%fs:(%%si), %0"
                 : "=r"(v)
                 : [seg] "r"(seg_of(at)), "S"(s)
                 : "memory");
    return v;
}

void far_set_long(unsigned long at, unsigned long v)
{
    far_out(at, &v, 4);
}

// The size of the block last asked about, which every access needs for its
// bounds: reads and writes come in runs on one block.
block sized;
unsigned long sized_bytes;

unsigned long size_of(block b)
{
    if (b != sized) {
        sized = b;
        sized_bytes = far_long(b - HEADER) & LARGEST;
    }
    return sized_bytes;
}

// strcmp of the text at from, of which at most left bytes lie in the block,
// with the near text.
int far_compare(unsigned long from, unsigned short left, const char *text)
{
    unsigned short s = off_of(from), d = sys::offset_of(text), k = left;
    unsigned short ax;
    asm volatile("movw %w[seg], %%fs\n"
                 "1:\n\t"
                 "testw %%cx, %%cx\n\t"
                 "jz 3f\n\t"
                 "movb %%fs:(%%si), %%al\n\t"
                 "movb (%%di), %%ah\n\t"
                 "cmpb %%ah, %%al\n\t"
                 "jne 2f\n\t"
                 "testb %%al, %%al\n\t"
                 "jz 2f\n\t"
                 "incw %%si\n\t"
                 "incw %%di\n\t"
                 "decw %%cx\n\t"
                 "jmp 1b\n"
                 "3:\n\t"
                 "movb $0, %%al\n\t"
                 "movb (%%di), %%ah\n"
                 "2:"
                 : "+S"(s), "+D"(d), "+c"(k), "=&a"(ax)
                 : [seg] "r"(seg_of(from))
                 : "memory", "cc");
    return (int)(ax & 0xFF) - (int)(ax >> 8);
}

unsigned long rounded(unsigned long size)
{
    unsigned long f = (size + HEADER + 3) & ~3UL;
    return f < SMALLEST ? SMALLEST : f;
}

// The block's whole size, header and spare bytes included.
unsigned long footprint(unsigned long header)
{
    return rounded(header & LARGEST) + (header >> 24);
}

Region *region_of(unsigned long h)
{
    for (int i = 0; i < region_count; i++)
        if (h >= regions[i].start && h < regions[i].end)
            return &regions[i];
    return 0;
}

// Takes every free block that DOS offers under the strategy in force.
void take_blocks()
{
    while (region_count < REGIONS) {
        sys::Regs r = {};
        r.ax = 0x4800;
        r.bx = 0xFFFF;
        if (!sys::int21(r))
            break;  // a megabyte free: not a DOS that this program knows
        unsigned short largest = r.bx;
        if (largest < 16)
            break;
        r = sys::Regs{};
        r.ax = 0x4800;
        r.bx = largest;
        if (sys::int21(r))
            break;
        Region &g = regions[region_count++];
        g.start = (unsigned long)r.ax << 4;
        g.top = g.start;
        g.end = g.start + ((unsigned long)largest << 4);
    }
}

bool set_strategy(unsigned short ax, unsigned short bx)
{
    sys::Regs r = {};
    r.ax = ax;
    r.bx = bx;
    return !sys::int21(r);
}

}  // namespace

namespace sys {

void store_init()
{
    // The program's own block: exactly its near segment, whatever the
    // loader gave.
    unsigned short psp;
    asm volatile("movw %%cs, %0" : "=r"(psp));
    unsigned short ax = 0x4A00, bx = (unsigned short)(unsigned long)__near_paragraphs;
    asm volatile("pushw %%es\n\t"
                 "movw %w[psp], %%es\n\t"
                 "int $0x21\n\t"
                 "popw %%es"
                 : "+a"(ax), "+b"(bx)
                 : [psp] "r"(psp)
                 : "memory", "cc", "cx", "dx");

    Regs r = {};
    r.ax = 0x5800;
    bool strategy_known = !int21(r);
    unsigned short strategy = r.ax;
    r = Regs{};
    r.ax = 0x5802;
    bool umb = !int21(r);
    unsigned short link = r.ax & 0xFF;
    if (umb && set_strategy(0x5803, 1) && set_strategy(0x5801, 0x40))
        take_blocks();           // upper memory only
    set_strategy(0x5801, 0x00);  // low memory, first fit
    if (umb)
        set_strategy(0x5803, 0);
    take_blocks();
    if (umb)
        set_strategy(0x5803, link);
    if (strategy_known)
        set_strategy(0x5801, strategy);
}

unsigned long store_generation()
{
    return generation;
}

}  // namespace sys

block store_new(unsigned long size)
{
    if (size > LARGEST)
        return 0;
    unsigned long need = rounded(size);
    unsigned long h = 0, spare = 0;
    unsigned long prev = 0;
    for (unsigned long f = free_list; f != 0; prev = f, f = far_long(f + 4)) {
        unsigned long fsize = far_long(f);
        if (fsize < need)
            continue;
        unsigned long next = far_long(f + 4);
        if (fsize - need >= SMALLEST) {
            unsigned long rest = f + need;
            far_set_long(rest, fsize - need);
            far_set_long(rest + 4, next);
            next = rest;
        } else {
            spare = fsize - need;
        }
        if (prev == 0)
            free_list = next;
        else
            far_set_long(prev + 4, next);
        h = f;
        break;
    }
    for (int i = 0; h == 0 && i < region_count; i++) {
        Region &g = regions[i];
        if (g.end - g.top >= need) {
            h = g.top;
            g.top += need;
        }
    }
    if (h == 0)
        return 0;
    far_zero(h + HEADER, need + spare - HEADER);
    far_set_long(h, size | (spare << 24));
    if (sized == h + HEADER)
        sized = 0;
    return h + HEADER;
}

unsigned int store_read(block b, unsigned long offset, void *dst, unsigned int n)
{
    unsigned long size = size_of(b);
    if (offset >= size)
        return 0;
    if (n > size - offset)
        n = (unsigned int)(size - offset);
    far_read(b + offset, dst, n);
    return n;
}

void store_write(block b, unsigned long offset, const void *src, unsigned int n)
{
    unsigned long size = size_of(b);
    if (offset >= size)
        return;
    if (n > size - offset)
        n = (unsigned int)(size - offset);
    far_write(b + offset, src, n);
}

int store_compare(block b, unsigned long offset, const char *text)
{
    unsigned long size = size_of(b);
    unsigned long left = offset < size ? size - offset : 0;
    return far_compare(b + offset, left > 0xFFF0 ? 0xFFF0 : (unsigned short)left, text);
}

void store_free(block b)
{
    if (b == 0)
        return;
    unsigned long h = b - HEADER;
    unsigned long size = footprint(far_long(h));
    if (sized == b)
        sized = 0;
    Region *g = region_of(h);
    // Into the address-ordered list, merged with a free block right after
    // it and with one right before it.
    unsigned long prev = 0, next = free_list;
    while (next != 0 && next < h) {
        prev = next;
        next = far_long(next + 4);
    }
    if (next != 0 && h + size == next && region_of(next) == g) {
        size += far_long(next);
        next = far_long(next + 4);
    }
    far_set_long(h, size);
    far_set_long(h + 4, next);
    if (prev != 0 && prev + far_long(prev) == h && region_of(prev) == g) {
        far_set_long(prev, far_long(prev) + size);
        far_set_long(prev + 4, next);
        h = prev;
        size = far_long(prev);
    } else if (prev != 0) {
        far_set_long(prev + 4, h);
    } else {
        free_list = h;
    }
    // A free block that reaches its region's top gives its room back.
    if (g != 0 && h + size == g->top) {
        if (free_list == h) {
            free_list = far_long(h + 4);
        } else {
            unsigned long p = free_list;
            while (far_long(p + 4) != h)
                p = far_long(p + 4);
            far_set_long(p + 4, far_long(h + 4));
        }
        g->top = h;
    }
}

void store_free_all()
{
    for (int i = 0; i < region_count; i++)
        regions[i].top = regions[i].start;
    free_list = 0;
    sized = 0;
    generation++;
}

}  // namespace dos
