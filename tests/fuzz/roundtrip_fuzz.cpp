// Arbitrary trees of host names through /C, then /M and /R with the archive
// that /C wrote. The input is a list of entries split at zero bytes; an
// entry's first byte chooses its parent among the directories made so far
// and whether it is a directory, the rest is its host name ("/" dropped).
// Once /C has ended well, /M must find nothing missing and /R must delete
// nothing and end well.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/host.h"
#include "session.h"
#include "texts.h"
#include "tree.h"

namespace {

const std::string EMPTY_LOG = fixture::HEADER + "[EOF]\r\n";

[[noreturn]] void fail(const char *what, const std::string &detail)
{
    std::fprintf(stderr, "roundtrip_fuzz: %s\n%s\n", what, detail.c_str());
    std::abort();
}

std::string shown(const std::vector<std::string> &tree)
{
    std::string s;
    for (const std::string &e : tree) {
        for (unsigned char c : e) {
            char hex[5];
            std::snprintf(hex, sizeof hex, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
            s += hex;
        }
        s += "\n";
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fixture::TempDir c;
    std::vector<std::string> dirs(1, c.path());
    std::string part;
    for (size_t i = 0; i <= size && dirs.size() < 24; i++) {
        if (i < size && data[i] != 0) {
            if (data[i] != '/')
                part += (char)data[i];
            continue;
        }
        if (part.size() >= 2 && part.size() <= 200) {
            unsigned char how = (unsigned char)part[0];
            std::string name = part.substr(1);
            std::string path = dirs[(how >> 1) % dirs.size()] + "/" + name;
            if (name != "." && name != "..") {
                if (how & 1) {
                    if (::mkdir(path.c_str(), 0755) == 0)
                        dirs.push_back(path);
                } else {
                    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
                    if (fd >= 0)
                        ::close(fd);
                }
            }
        }
        part.clear();
    }

    if (fixture::run_job(c.path(), "/C").error != -1)
        return 0;  // twins, or a path too long for DOS: /C says so
    const std::vector<std::string> recorded = fixture::list_tree(c.path());
    const std::string archive = fixture::read_file(c / "ZORNIK._C_");

    // The log is the root's entry of that DOS name, whatever its host case.
    // A directory there leaves no room for the log: both read jobs must
    // stop with error 1 and change nothing.
    std::string log_host = "ZORNIK.LOG";
    bool log_blocked = false, log_there = false;
    for (const auto &e : std::filesystem::directory_iterator(c.path())) {
        if (dos::host::dos_name(e.path().filename()) == "ZORNIK.LOG") {
            log_host = e.path().filename();
            log_there = true;
            log_blocked = e.is_directory() && !e.is_symlink();
        }
    }
    const std::string log = c / log_host;
    if (log_blocked) {
        if (fixture::run_job(c.path(), "/M").error != 1 || fixture::run_job(c.path(), "/R").error != 1 ||
            fixture::list_tree(c.path()) != recorded)
            fail("a directory named like the log did not stop /M and /R", shown(recorded));
        return 0;
    }

    int look = fixture::run_job(c.path(), "/M").error;
    if (look != -1 || fixture::read_file(log) != EMPTY_LOG)
        fail("/M reports entries missing right after /C", shown(recorded));
    std::vector<std::string> with_log = recorded;
    if (!log_there) {
        with_log.push_back("f ZORNIK.LOG");
        std::sort(with_log.begin(), with_log.end());
    }
    if (fixture::list_tree(c.path()) != with_log)
        fail("/M changed more than its log", shown(recorded));
    int maint = fixture::run_job(c.path(), "/R").error;
    if (maint != -1 || fixture::list_tree(c.path()) != with_log || fixture::read_file(log) != EMPTY_LOG)
        fail("/R changed a drive right after /C", shown(recorded));
    if (fixture::read_file(c / "ZORNIK._C_") != archive)
        fail("the archive changed", "");
    return 0;
}
