// DOS names of host entries. A host name that is already a clean 8.3 name
// keeps its letters, upper-cased; every other name gets an alias computed
// from the name alone, so it is the same from run to run and holds none of
// the bytes that the archive treats specially.
#include <cstdint>
#include <cstring>

#include "platform/linux/host.h"

namespace dos {
namespace host {

namespace {

// The characters valid in a DOS name, by byte value.
struct Valid {
    bool byte[256] = {};
    Valid()
    {
        for (int c = 'A'; c <= 'Z'; c++)
            byte[c] = byte[c - 'A' + 'a'] = true;
        for (int c = '0'; c <= '9'; c++)
            byte[c] = true;
        for (const char *c = "!#$%&'()-@^_`{}~"; *c; c++)
            byte[(unsigned char)*c] = true;
    }
};
const Valid valid;

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

// On DOS these names reach a device whatever their extension.
bool is_device(const char *base, size_t n)
{
    if (n != 3 && n != 4 && n != 6)
        return false;  // no device name has another length
    static const char *const devices[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                          "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
    for (const char *d : devices) {
        size_t i = 0;
        while (i < n && d[i] != 0 && upper(base[i]) == d[i])
            i++;
        if (i == n && d[i] == 0)
            return true;
    }
    return false;
}

bool all_valid(const char *s, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (!valid.byte[(unsigned char)s[i]])
            return false;
    return true;
}

}  // namespace

bool dos_valid_char(unsigned char c)
{
    return valid.byte[c];
}

void dos_upper_in(std::string &s)
{
    for (char &c : s)
        c = upper(c);
}

std::string dos_upper(const std::string &s)
{
    std::string u(s);
    dos_upper_in(u);
    return u;
}

// Eight bytes at a time: each byte from a to z (a high bit clear, its low
// seven bits at least 0x61 and below 0x7B) loses 0x20.
bool dos_is_upper(const std::string &u, const std::string &s)
{
    const size_t n = s.size();
    if (u.size() != n)
        return false;
    const char *a = u.data(), *b = s.data();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, b + i, 8);
        std::memcpy(&y, a + i, 8);
        const uint64_t high = 0x8080808080808080ull, low7 = x & ~high;
        uint64_t lower = (low7 + 0x1F1F1F1F1F1F1F1Full) & ~(low7 + 0x0505050505050505ull) & ~x &
                         high;
        if (y != x - (lower >> 2))
            return false;
    }
    for (; i < n; i++)
        if (a[i] != upper(b[i]))
            return false;
    return true;
}

// dos_clean's test of the size bytes at n.
static bool clean(const char *n, size_t size)
{
    const void *found = std::memchr(n, '.', size);
    size_t dot = found == nullptr ? size : (size_t)((const char *)found - n);
    size_t base = dot;
    if (base == 0 || base > 8 || !all_valid(n, base))
        return false;
    if (dot != size) {
        size_t ext = size - dot - 1;
        if (ext == 0 || ext > 3 || !all_valid(n + dot + 1, ext))
            return false;
    }
    return !is_device(n, base);
}

bool dos_clean(const std::string &name)
{
    return clean(name.data(), name.size());
}

// The first byte of s[0, n) that DOS takes in a name, upper-cased; 0 where
// there is none.
static char first_valid(const char *s, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (dos_valid_char((unsigned char)s[i]))
            return upper(s[i]);
    return 0;
}

std::string dos_name(const std::string &host_name)
{
    char out[DOS_NAME_MAX];
    return std::string(out, dos_name_to(host_name.data(), host_name.size(), out));
}

size_t dos_name_to(const char *n, size_t size, char *out)
{
    if (clean(n, size)) {
        for (size_t i = 0; i < size; i++)
            out[i] = upper(n[i]);
        return size;
    }

    // The base and the extension, leading dots aside: the extension from
    // the last dot on.
    size_t start = 0;
    while (start < size && n[start] == '.')
        start++;
    size_t dot = size;
    for (size_t i = size; i > start; i--)
        if (n[i - 1] == '.') {
            dot = i - 1;
            break;
        }

    // 64-bit FNV-1a of the whole host name, as six base-36 digits: among
    // ordinary names (photos numbered by date and time, say) two meet as one
    // alias only in folders of tens of thousands.
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < size; i++) {
        h ^= (unsigned char)n[i];
        h *= 1099511628211ull;
    }
    h %= 36ull * 36 * 36 * 36 * 36 * 36;

    size_t at = 0;
    if (char c = first_valid(n + start, dot - start))
        out[at++] = c;
    out[at++] = '~';
    for (int i = 5; i >= 0; i--) {
        out[at + i] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[h % 36];
        h /= 36;
    }
    at += 6;
    if (dot < size) {
        size_t ext = at + 1;
        for (size_t i = dot + 1; i < size && ext < at + 4; i++)
            if (dos_valid_char((unsigned char)n[i]))
                out[ext++] = upper(n[i]);
        if (ext > at + 1) {
            out[at] = '.';
            at = ext;
        }
    }
    return at;
}

}  // namespace host
}  // namespace dos
