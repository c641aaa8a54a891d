// The formatter that printf and fprintf share on every platform: each
// format that the program uses gives what the C library's printf gives,
// and no format in the sources asks for more than it understands (a width
// or a flag would pass every Linux test through a libc and print as it
// stands on DOS).
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "platform/format.h"

namespace {

__attribute__((format(printf, 1, 2))) std::string ours(const char *format, ...)
{
    std::string out;
    va_list args;
    va_start(args, format);
    int n = dos::fmt::format([](void *context, const char *text,
                                unsigned length) { ((std::string *)context)->append(text, length); },
                             &out, format, args);
    va_end(args);
    EXPECT_EQ((size_t)n, out.size()) << format;
    return out;
}

__attribute__((format(printf, 1, 2))) std::string libc(const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return std::string(text, (size_t)n);
}

struct Row {
    const char *format;
    std::string ours, libc;
};

#define ROW(format, ...)                                                                                               \
    Row                                                                                                                \
    {                                                                                                                  \
        format, ours(format, __VA_ARGS__), libc(format, __VA_ARGS__)                                                   \
    }

// Every format with a directive that the core writes with, with arguments
// of the kinds it passes; and the edges of each directive.
const std::vector<Row> &rows()
{
    static const std::vector<Row> all = {
        ROW("%s", "In process ..."),
        ROW("%s%c", "C:\\PUB\\A.TXT", '\n'),
        ROW("ZORNIK.LOG%c", '\n'),
        ROW("%s%s", "File deleted.......:  ", "C:\\JUNK.TXT"),
        ROW("\t%s", "/srv/pub/junk.txt"),
        ROW("File %c:\\ZORNIK.LOG created\n", 'C' + 2),
        ROW("File %c:\\ZORNIK._%c_ created\n", 'C', 'C'),
        ROW("\nERROR:%s\n", " Operating system error."),
        ROW("Preview of %c: ended: nothing deleted, %c:\\ZORNIK.LOG unchanged\n", 'D', 'D'),
        ROW("%s", ""),
        ROW("%s|%s", "a", "100%"),
        ROW("%d %d %d", 0, -1, INT_MIN),
        ROW("%d", INT_MAX),
        ROW("%ld %ld", LONG_MIN, LONG_MAX),
        ROW("%u %u", 0u, UINT_MAX),
        ROW("%lu", ULONG_MAX),
        ROW("%x %x %lx", 0u, 0xDEADBEEFu, 0x1Ful),
        ROW("100%% %c%%", 'x'),
    };
    return all;
}

TEST(Format, GivesWhatPrintfGives)
{
    for (const Row &r : rows())
        EXPECT_EQ(r.ours, r.libc) << r.format;
}

TEST(Format, WritesWhatItDoesNotUnderstandAsItStands)
{
    struct Case {
        const char *format;
        const char *out;
    } cases[] = {
        {"%5d|%d", "%5d|7"}, {"%-12s|%s", "%-12s|x"}, {"%f", "%f"}, {"%ls", "%ls"}, {"100%", "100%"}, {"a%l", "a%l"},
    };
    for (const Case &c : cases) {
        std::string out;
        // The arguments that the understood directives take, and no more.
        if (std::string(c.format).find("|%d") != std::string::npos)
            out = ours(c.format, 7);
        else if (std::string(c.format).find("|%s") != std::string::npos)
            out = ours(c.format, "x");
        else
            out = ours(c.format, 0);
        EXPECT_EQ(out, c.out) << c.format;
        EXPECT_FALSE(dos::fmt::understood(c.format)) << c.format;
    }
    EXPECT_TRUE(dos::fmt::understood("%s%c%d%ld%u%lu%x%lx%% plain"));
    const char *volatile none = nullptr;  // as the compiler cannot tell
    EXPECT_EQ(ours("%s", none), "(null)");
}

// The literal formats of src/'s printf, fprintf and say calls, as the
// compiler reads them; core: only those outside the platform layers.
std::set<std::string> formats_in_sources(bool core_only)
{
    static const std::regex call(R"re((?:^|[^nv\w])(?:printf|say)\(\s*(?:[^,()"]+,\s*)?"((?:[^"\\]|\\.)*)")re");
    std::set<std::string> out;
    namespace fs = std::filesystem;
    for (const auto &e : fs::recursive_directory_iterator(ZORNIK_SOURCE_DIR "/src")) {
        if (e.path().extension() != ".cpp")
            continue;
        if (core_only && e.path().string().find("/src/platform/") != std::string::npos)
            continue;
        std::ifstream in(e.path());
        std::stringstream text;
        text << in.rdbuf();
        std::string s = text.str();
        for (std::sregex_iterator m(s.begin(), s.end(), call), end; m != end; ++m) {
            std::string raw = (*m)[1], literal;
            for (size_t i = 0; i < raw.size(); i++) {
                if (raw[i] != '\\' || i + 1 == raw.size()) {
                    literal += raw[i];
                    continue;
                }
                char c = raw[++i];
                literal += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
            }
            out.insert(literal);
        }
    }
    return out;
}

TEST(Format, EveryFormatInTheSourcesIsUnderstood)
{
    std::set<std::string> all = formats_in_sources(false);
    ASSERT_TRUE(all.count("File %c:\\ZORNIK._%c_ created\n")) << "the scan found the core's calls";
    ASSERT_TRUE(all.count("cannot %s %s: ")) << "the scan found the DOS console's calls";
    for (const std::string &f : all) {
        EXPECT_TRUE(dos::fmt::understood(f.c_str())) << f;
    }
}

TEST(Format, EveryFormatOfTheCoreIsInTheTable)
{
    std::set<std::string> table;
    for (const Row &r : rows())
        table.insert(r.format);
    for (const std::string &f : formats_in_sources(true)) {
        if (f.find('%') != std::string::npos) {
            EXPECT_TRUE(table.count(f)) << "no row formats this format of the core: " << f;
        }
    }
}

}  // namespace
