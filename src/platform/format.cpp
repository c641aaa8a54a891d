// The formatter of every platform. int is 16 or 32 bits and long 32 or 64
// bits as the platform has them: each directive takes its argument at the
// type that printf gives it.
#include "platform/format.h"
#include "platform/system.h"

namespace dos {
namespace fmt {

namespace {

// The directive that starts at d (after its '%'): its conversion, 'l' set
// when it takes a long, and its length; 0 for one not understood.
char directive(const char *d, bool &wide, int &length)
{
    wide = d[0] == 'l';
    const char *c = wide ? d + 1 : d;
    length = (int)(c - d) + 1;
    switch (*c) {
    case 'd':
    case 'u':
    case 'x':
        return *c;
    case 's':
    case 'c':
    case '%':
        return wide ? 0 : *c;
    default:
        return 0;
    }
}

int number(Sink sink, void *context, unsigned long value, unsigned int base, bool negative)
{
    char digits[24];
    int n = (int)sizeof digits;
    do {
        digits[--n] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0);
    if (negative)
        digits[--n] = '-';
    sink(context, digits + n, (unsigned)(sizeof digits - n));
    return (int)sizeof digits - n;
}

}  // namespace

int format(Sink sink, void *context, const char *fmt, __builtin_va_list args)
{
    int count = 0;
    const char *f = fmt;
    while (*f != 0) {
        const char *plain = f;
        while (*f != 0 && *f != '%')
            f++;
        if (f != plain) {
            sink(context, plain, (unsigned)(f - plain));
            count += (int)(f - plain);
        }
        if (*f == 0)
            break;
        bool wide;
        int length;
        char conversion = directive(f + 1, wide, length);
        switch (conversion) {
        case 's': {
            const char *s = __builtin_va_arg(args, const char *);
            if (s == 0)
                s = "(null)";
            unsigned n = (unsigned)strlen(s);
            sink(context, s, n);
            count += (int)n;
            break;
        }
        case 'c': {
            char c = (char)__builtin_va_arg(args, int);
            sink(context, &c, 1);
            count++;
            break;
        }
        case 'd': {
            long v = wide ? __builtin_va_arg(args, long) : __builtin_va_arg(args, int);
            unsigned long magnitude = v < 0 ? 0ul - (unsigned long)v : (unsigned long)v;
            count += number(sink, context, magnitude, 10, v < 0);
            break;
        }
        case 'u':
        case 'x': {
            unsigned long v = wide ? __builtin_va_arg(args, unsigned long)
                                   : __builtin_va_arg(args, unsigned int);
            count += number(sink, context, v, conversion == 'u' ? 10 : 16, false);
            break;
        }
        case '%':
            sink(context, "%", 1);
            count++;
            break;
        default:
            // Not a directive of ours: the '%' goes out as it is, and what
            // follows it as plain text.
            sink(context, f, 1);
            count++;
            f++;
            continue;
        }
        f += 1 + length;
    }
    return count;
}

bool understood(const char *fmt)
{
    for (const char *f = fmt; *f != 0; f++) {
        if (*f != '%')
            continue;
        bool wide;
        int length;
        if (directive(f + 1, wide, length) == 0)
            return false;
        f += length;
    }
    return true;
}

}  // namespace fmt
}  // namespace dos
