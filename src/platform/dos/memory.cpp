// The heap: what the program's 64 KiB segment leaves between its data and
// the stack's reserve. Blocks carry their size in front; freed blocks go to
// an address-ordered list and merge with free neighbours, and a free block
// at the top gives its room back. When nothing fits, malloc returns 0.
#include "platform/dos/dos.h"
#include "platform/system.h"

namespace dos {

namespace {

struct Free {
    unsigned int size;  // of the whole block, header included
    Free *next;
};

const unsigned int HEADER = 4;
const unsigned int SMALLEST = sizeof(Free);

char *top;    // first byte never handed out
char *limit;  // end of the heap
Free *free_list;

unsigned int block_size(unsigned int request)
{
    unsigned int size = (request + HEADER + 3) & ~3u;
    return size < SMALLEST ? SMALLEST : size;
}

char *end_of(Free *f)
{
    return (char *)f + f->size;
}

}  // namespace

namespace sys {

void heap_init(unsigned long start, unsigned long end)
{
    top = (char *)((start + 3) & ~3ul);
    limit = (char *)(end & ~3ul);
    free_list = 0;
}

}  // namespace sys

void *malloc(unsigned int request)
{
    if (request > 0xFFF0)
        return 0;
    unsigned int size = block_size(request);
    for (Free **link = &free_list; *link != 0; link = &(*link)->next) {
        Free *f = *link;
        if (f->size < size)
            continue;
        if (f->size - size >= SMALLEST) {
            Free *rest = (Free *)((char *)f + size);
            rest->size = f->size - size;
            rest->next = f->next;
            *link = rest;
            f->size = size;
        } else {
            *link = f->next;
        }
        return (char *)f + HEADER;
    }
    if ((unsigned long)(limit - top) < size)
        return 0;
    unsigned int *block = (unsigned int *)top;
    *block = size;
    top += size;
    return (char *)block + HEADER;
}

void free(void *p)
{
    if (p == 0)
        return;
    Free *f = (Free *)((char *)p - HEADER);
    Free *prev = 0;
    Free *next = free_list;
    while (next != 0 && next < f) {
        prev = next;
        next = next->next;
    }
    f->next = next;
    if (next != 0 && end_of(f) == (char *)next) {
        f->size += next->size;
        f->next = next->next;
    }
    if (prev != 0 && end_of(prev) == (char *)f) {
        prev->size += f->size;
        prev->next = f->next;
        f = prev;
    } else if (prev != 0) {
        prev->next = f;
    } else {
        free_list = f;
    }
    // A free block that reaches the top is the list's last; its room goes
    // back to what was never handed out.
    if (end_of(f) == top) {
        Free **link = &free_list;
        while (*link != f)
            link = &(*link)->next;
        *link = 0;
        top = (char *)f;
    }
}

}  // namespace dos
