// Formatted output for printf and fprintf: %s, %c, %d, %ld, %u, %lu, %x,
// %lx and %%. int and long are both 32 bits here. A directive that is not
// understood is written out as it stands.
#include "platform/dos/dos.h"

namespace dos {
namespace sys {

namespace {

int number(Sink sink, void *context, unsigned long value, unsigned int base, bool negative)
{
    char digits[12];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0);
    int count = 0;
    if (negative) {
        sink(context, '-');
        count++;
    }
    while (n > 0) {
        sink(context, digits[--n]);
        count++;
    }
    return count;
}

}  // namespace

int format(Sink sink, void *context, const char *fmt, __builtin_va_list args)
{
    int count = 0;
    for (const char *f = fmt; *f != 0; f++) {
        if (*f != '%') {
            sink(context, *f);
            count++;
            continue;
        }
        const char *start = f;
        if (f[1] == 'l')
            f++;
        switch (f[1]) {
        case 's': {
            const char *s = __builtin_va_arg(args, const char *);
            if (s == 0)
                s = "(null)";
            while (*s != 0) {
                sink(context, *s++);
                count++;
            }
            break;
        }
        case 'c':
            sink(context, (char)__builtin_va_arg(args, int));
            count++;
            break;
        case 'd': {
            long v = __builtin_va_arg(args, long);
            unsigned long magnitude = v < 0 ? 0ul - (unsigned long)v : (unsigned long)v;
            count += number(sink, context, magnitude, 10, v < 0);
            break;
        }
        case 'u':
            count += number(sink, context, __builtin_va_arg(args, unsigned long), 10, false);
            break;
        case 'x':
            count += number(sink, context, __builtin_va_arg(args, unsigned long), 16, false);
            break;
        case '%':
            sink(context, '%');
            count++;
            break;
        default:
            // Not a directive of ours: its characters go out as they are.
            for (const char *c = start; c <= f; c++) {
                sink(context, *c);
                count++;
            }
            continue;
        }
        f++;
    }
    return count;
}

}  // namespace sys
}  // namespace dos
