// The string functions of the core, taken from the C library.
#include <cstring>

#include "platform/system.h"

namespace dos {

int strlen(const char *s)
{
    return (int)std::strlen(s);
}

char *strcpy(char *dst, const char *src)
{
    return std::strcpy(dst, src);
}

char *strcat(char *dst, const char *src)
{
    return std::strcat(dst, src);
}

int strcmp(const char *a, const char *b)
{
    return std::strcmp(a, b);
}

// An empty needle counts as found in any text.
int strhas(const char *text, const char *needle)
{
    return std::strstr(text, needle) != nullptr;
}

// Works in place, so s must be writable; bytes outside a to z, accented letters included, stay as
// they are.
char *strupr(char *s)
{
    for (char *c = s; *c; c++)
        if (*c >= 'a' && *c <= 'z')
            *c = (char)(*c - 'a' + 'A');
    return s;
}

int strappend(char *dst, const char *src, int size)
{
    size_t have = std::strlen(dst);
    size_t add = std::strlen(src);
    // The 1 is for the terminator: with size 8, "abc" takes "defg" (3 + 4 + 1), but a fifth
    // character returns -1 with dst untouched.
    if (have + add + 1 > (size_t)size)
        return -1;
    std::memcpy(dst + have, src, add + 1);
    return 0;
}

void *memcpy(void *dst, const void *src, unsigned int n)
{
    return std::memcpy(dst, src, n);
}

}  // namespace dos
