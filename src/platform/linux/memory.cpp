// The heap that the directory list draws on. Tests can cap it to reach the
// exhausted heap on purpose.
#include <cstddef>
#include <cstdlib>

#include "platform/linux/testing.h"
#include "platform/system.h"

namespace dos {

namespace {
long limit = -1;
long in_use = 0;
const size_t HEADER = 16;  // keeps the block's size and its alignment
}  // namespace

namespace host {

void set_heap_limit(long bytes)
{
    limit = bytes;
}

long heap_in_use()
{
    return in_use;
}

}  // namespace host

void *malloc(unsigned int size)
{
    if (limit >= 0 && in_use + (long)size > limit)
        return nullptr;
    char *block = (char *)std::malloc(size + HEADER);
    if (block == nullptr)
        return nullptr;
    *(size_t *)block = size;
    in_use += (long)size;
    return block + HEADER;
}

void free(void *p)
{
    if (p == nullptr)
        return;
    char *block = (char *)p - HEADER;
    in_use -= (long)*(size_t *)block;
    std::free(block);
}

}  // namespace dos
