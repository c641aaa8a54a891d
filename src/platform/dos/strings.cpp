// String and memory functions: those of the core, and memcpy, memmove,
// memset and memcmp, which the compiler calls for structure copies and
// clears. The block moves use the string instructions, so the compiler
// cannot turn them back into calls of themselves.
#include "platform/dos/dos.h"
#include "platform/system.h"

extern "C" {

void *memcpy(void *dst, const void *src, unsigned int n)
{
    unsigned short d = dos::sys::offset_of(dst);
    unsigned short s = dos::sys::offset_of(src);
    unsigned short c = (unsigned short)n;
    // Only offsets are loaded, so DS and ES must already select the data's segment and the
    // direction flag must be clear; a count of 0 copies nothing.
    asm volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(c) : : "memory");
    return dst;
}

void *memmove(void *dst, const void *src, unsigned int n)
{
    unsigned short d = dos::sys::offset_of(dst);
    unsigned short s = dos::sys::offset_of(src);
    unsigned short c = (unsigned short)n;
    // Going up is right when the target starts at or below the source, since each byte is read
    // before it is overwritten, or when it starts past the source's end.
    if (d <= s || d >= s + c) {
        asm volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(c) : : "memory");
    } else if (c != 0) {
        // Overlapping with the target above: copy from the top down.
        d = (unsigned short)(d + c - 1);
        // With s = 100, d = 104 and c = 10, the copy starts at 109 and 113 and runs down.
        s = (unsigned short)(s + c - 1);
        // cld puts the direction flag back, as the other block moves count upwards.
        asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(c) : : "memory");
    }
    return dst;
}

void *memset(void *dst, int value, unsigned int n)
{
    unsigned short d = dos::sys::offset_of(dst);
    unsigned short c = (unsigned short)n;
    asm volatile("rep stosb" : "+D"(d), "+c"(c) : "a"((unsigned char)value) : "memory");
    return dst;
}

// Bytes compare as unsigned, so 0x80 ranks above 0x7F.
int memcmp(const void *a, const void *b, unsigned int n)
{
    const unsigned char *p = (const unsigned char *)a;
    const unsigned char *q = (const unsigned char *)b;
    for (unsigned int i = 0; i < n; i++)
        if (p[i] != q[i])
            return p[i] - q[i];
    return 0;
}

}  // extern "C"

namespace dos {

int strlen(const char *s)
{
    int n = 0;
    while (s[n] != 0)
        n++;
    return n;
}

char *strcpy(char *dst, const char *src)
{
    ::memcpy(dst, src, (unsigned int)strlen(src) + 1);
    return dst;
}

char *strcat(char *dst, const char *src)
{
    strcpy(dst + strlen(dst), src);
    return dst;
}

int strcmp(const char *a, const char *b)
{
    const unsigned char *p = (const unsigned char *)a;
    const unsigned char *q = (const unsigned char *)b;
    // Testing a's end is enough: where b ends first, the bytes differ.
    while (*p != 0 && *p == *q) {
        p++;
        q++;
    }
    return *p - *q;
}

int strhas(const char *text, const char *needle)
{
    int n = strlen(needle);
    // An empty needle matches on the first pass, even in an empty text.
    for (const char *t = text; *t != 0 || n == 0; t++) {
        int i = 0;
        // The text's closing zero never equals a needle byte, so this stops there.
        while (i < n && t[i] == needle[i])
            i++;
        if (i == n)
            return 1;
    }
    return 0;
}

char *strupr(char *s)
{
    for (char *c = s; *c != 0; c++)
        if (*c >= 'a' && *c <= 'z')
            *c = (char)(*c - 'a' + 'A');
    return s;
}

int strappend(char *dst, const char *src, int size)
{
    int have = strlen(dst);
    int add = strlen(src);
    // size counts the closing zero: 5 characters plus 3 need 9. On -1, dst is unchanged.
    if (have + add + 1 > size)
        return -1;
    ::memcpy(dst + have, src, (unsigned int)add + 1);
    return 0;
}

void *memcpy(void *dst, const void *src, unsigned int n)
{
    // Without the leading :: this would call itself.
    return ::memcpy(dst, src, n);
}

}  // namespace dos
