// Arbitrary host names through the drive layer. The input holds up to three
// names split at zero bytes ("/" is dropped). Every DOS name must be
// 8.3-clean, upper-case and free of the bytes that the archive and the log
// give a meaning (0x0A 0x0D 0x1A 0xF9 0xFE); a search must return exactly
// these names, and each must look up back to its own entry. Two names that
// meet as one DOS name come both, each said to be a twin; they exist, no
// change goes by their name, and they hide no other name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/disk.h"
#include "platform/linux/host.h"
#include "platform/stream.h"
#include "session.h"
#include "tree.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &name)
{
    std::string shown;
    for (unsigned char c : name) {
        char hex[5];
        std::snprintf(hex, sizeof hex, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
        shown += hex;
    }
    std::fprintf(stderr, "names_fuzz: %s: \"%s\"\n", what, shown.c_str());
    std::abort();
}

bool valid(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// 1 to 8 valid characters, optionally a dot and 1 to 3 more, in upper case.
bool eight_three(const std::string &n)
{
    std::string::size_type dot = n.find('.');
    std::string base = n.substr(0, dot);
    std::string ext = dot == std::string::npos ? "X" : n.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.empty() || ext.size() > 3)
        return false;
    for (unsigned char c : base + ext)
        if (c == 0 || !valid(c))
            return false;
    return true;
}

std::string content(size_t i)
{
    return "entry " + std::to_string(i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> names;
    std::string part;
    for (size_t i = 0; i <= size && names.size() < 3; i++) {
        if (i < size && data[i] != 0) {
            if (data[i] != '/')
                part += (char)data[i];
            continue;
        }
        bool dup = false;
        for (const std::string &n : names)
            dup = dup || n == part;
        if (!part.empty() && part != "." && part != ".." && part.size() <= 255 && !dup)
            names.push_back(part);
        part.clear();
    }
    if (names.empty())
        return 0;

    fixture::TempDir c;
    std::vector<std::string> aliases;
    for (size_t i = 0; i < names.size(); i++) {
        std::string alias = dos::host::dos_name(names[i]);
        if (!eight_three(alias))
            fail("alias is not 8.3-clean", names[i] + " -> " + alias);
        for (unsigned char bad : {0x0A, 0x0D, 0x1A, 0xF9, 0xFE})
            if (alias.find((char)bad) != std::string::npos)
                fail("alias holds a special byte", names[i]);
        if (!dos::host::dos_clean(alias))
            fail("alias is a device or not clean for the layer", names[i] + " -> " + alias);
        aliases.push_back(alias);
        // The first name is a directory holding a file, the others files.
        std::string path = c / names[i];
        if (i == 0) {
            if (::mkdir(path.c_str(), 0755) != 0)
                return 0;  // a name the host file system refuses
            fixture::write_file(path + "/IN.TXT", content(i));
        } else {
            fixture::write_file(path, content(i));
            if (!fixture::exists(path))
                return 0;
        }
    }
    std::multiset<std::string> all(aliases.begin(), aliases.end());

    fixture::Session session;
    session.map('C', c.path());
    dos::ffblk blk;
    std::multiset<std::string> found;
    for (int fin = dos::findfirst("C:\\*.*", &blk, dos::FA_HIDDEN | dos::FA_SYSTEM | dos::FA_DIREC); fin == 0;
         fin = dos::findnext(&blk)) {
        found.insert(blk.ff_name);
        if ((dos::twin(&blk) != 0) != (all.count(blk.ff_name) > 1))
            fail("a twin is not told as one, or one is told that is none", blk.ff_name);
    }
    if (found != all)
        fail("the search does not return the aliases", names[0]);

    for (size_t i = 0; i < names.size(); i++) {
        std::string path = "C:\\" + aliases[i];
        if (dos::access(path.c_str(), 0) != 0)
            fail("alias does not look up", names[i]);
        if (all.count(aliases[i]) > 1) {
            if (dos::unlink(path.c_str()) == 0 || dos::rmdir(path.c_str()) == 0)
                fail("a change went by a name that twins answer to", names[i]);
            continue;
        }
        if (i == 0) {
            if (dos::chdir(path.c_str()) != 0)
                fail("cannot enter a directory by its alias", names[i]);
            char cwd[80];
            if (dos::getcwd(cwd, sizeof cwd) == nullptr || path != cwd)
                fail("current directory is not the alias", names[i]);
            path = "IN.TXT";
        }
        dos::FILE *f = dos::fopen(path.c_str(), "rb");
        if (f == nullptr)
            fail("alias does not open", names[i]);
        std::string got;
        for (int ch; (ch = dos::fgetc(f)) != dos::END_OF_FILE;)
            got += (char)ch;
        dos::fclose(f);
        if (got != content(i))
            fail("alias opens another entry", names[i]);
    }
    return 0;
}
