// The store on the heap: every block is an allocation of its own, linked
// into a list so that all of them can go at once. Tests can cap the bytes
// and the number of blocks to reach an exhausted store on purpose.
#include <cstdlib>
#include <cstring>

#include "platform/linux/testing.h"
#include "platform/store.h"

namespace dos {

namespace {

// In front of every block; its size keeps the block's data aligned.
struct Head {
    Head *prev;
    Head *next;
    unsigned long size;
    unsigned long spare;
};

Head *blocks;
long byte_limit = -1;
long block_limit = -1;
long bytes_in_use = 0;
long blocks_in_use = 0;

Head *head_of(block b)
{
    return (Head *)b - 1;
}

}  // namespace

namespace host {

void set_heap_limit(long bytes)
{
    byte_limit = bytes;
}

void set_block_limit(long count)
{
    block_limit = count;
}

long heap_in_use()
{
    return bytes_in_use;
}

}  // namespace host

block store_new(unsigned long size)
{
    if (size > 0x7FFFFFFFUL)
        return 0;
    if (byte_limit >= 0 && bytes_in_use + (long)size > byte_limit)
        return 0;
    if (block_limit >= 0 && blocks_in_use >= block_limit)
        return 0;
    Head *h = (Head *)std::calloc(1, sizeof(Head) + size);
    if (h == nullptr)
        return 0;
    h->size = size;
    h->prev = nullptr;
    h->next = blocks;
    if (blocks != nullptr)
        blocks->prev = h;
    blocks = h;
    bytes_in_use += (long)size;
    blocks_in_use++;
    return (block)(h + 1);
}

unsigned int store_read(block b, unsigned long offset, void *dst, unsigned int n)
{
    Head *h = head_of(b);
    if (offset >= h->size)
        return 0;
    if (n > h->size - offset)
        n = (unsigned int)(h->size - offset);
    std::memcpy(dst, (const char *)b + offset, n);
    return n;
}

void store_write(block b, unsigned long offset, const void *src, unsigned int n)
{
    Head *h = head_of(b);
    if (offset >= h->size)
        return;
    if (n > h->size - offset)
        n = (unsigned int)(h->size - offset);
    std::memcpy((char *)b + offset, src, n);
}

int store_compare(block b, unsigned long offset, const char *text)
{
    Head *h = head_of(b);
    const unsigned char *s = (const unsigned char *)b + offset;
    const unsigned char *t = (const unsigned char *)text;
    unsigned long left = offset < h->size ? h->size - offset : 0;
    for (unsigned long i = 0; i < left; i++) {
        if (s[i] != t[i])
            return (int)s[i] - (int)t[i];
        if (s[i] == 0)
            return 0;
    }
    return -(int)t[left];
}

void store_free(block b)
{
    if (b == 0)
        return;
    Head *h = head_of(b);
    if (h->prev != nullptr)
        h->prev->next = h->next;
    else
        blocks = h->next;
    if (h->next != nullptr)
        h->next->prev = h->prev;
    bytes_in_use -= (long)h->size;
    blocks_in_use--;
    std::free(h);
}

void store_free_all()
{
    while (blocks != nullptr)
        store_free((block)(blocks + 1));
}

}  // namespace dos
