// Process and the few string functions the core uses.
#ifndef ZORNIK_PLATFORM_SYSTEM_H
#define ZORNIK_PLATFORM_SYSTEM_H

namespace dos {

// Ends the process with an exit status, after flushing and closing every
// open stream.
[[noreturn]] void exit(int status);

// What the host's own conventions ask of a command line, before the run
// starts: where the platform has options of its own (help, version), it
// runs what they ask; arguments that its shells make of host paths, which
// hold the command line's options by chance, it refuses with a line on
// standard error. The exit status to end with, or -1 for the run to go on.
int hostcommand(int argc, char *argv[]);

int strlen(const char *s);
char *strcpy(char *dst, const char *src);
char *strcat(char *dst, const char *src);
int strcmp(const char *a, const char *b);
// Nonzero when needle occurs in text.
int strhas(const char *text, const char *needle);
// Upper-cases the letters a to z in place; every other byte stays.
char *strupr(char *s);
// Appends src to the zero-terminated text in dst of size bytes. Returns 0,
// or -1 (and leaves dst unchanged) when the result would not fit.
int strappend(char *dst, const char *src, int size);
void *memcpy(void *dst, const void *src, unsigned int n);

// 32-bit FNV-1a of text, for hash tables: keys that share long prefixes
// still spread well. The same in every build.
inline unsigned long strhash(const char *text)
{
    unsigned long h = 2166136261UL;
    for (const unsigned char *c = (const unsigned char *)text; *c; c++) {
        h ^= *c;
        h = (h * 16777619UL) & 0xFFFFFFFFUL;
    }
    return h;
}

}  // namespace dos

#endif
