// The formatter under printf and fprintf on every platform, for the
// platform layers only: the core reaches it through console.h and
// stream.h. It understands %s, %c, %d, %ld, %u, %lu, %x, %lx and %%, with
// no flags, widths or precisions; any other directive is written out as it
// stands, on every platform alike.
#ifndef ZORNIK_PLATFORM_FORMAT_H
#define ZORNIK_PLATFORM_FORMAT_H

namespace dos {
namespace fmt {

// Takes the formatted text a run at a time: the format's plain stretches,
// each %s whole, each number's digits.
typedef void (*Sink)(void *context, const char *text, unsigned length);

// The number of characters produced.
int format(Sink sink, void *context, const char *format, __builtin_va_list args);

// Whether every directive of format is one that format understands.
bool understood(const char *format);

}  // namespace fmt
}  // namespace dos

#endif
