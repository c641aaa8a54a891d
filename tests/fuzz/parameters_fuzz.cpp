// Arbitrary argument vectors through MAIN_Parameters, split at zero bytes.
// Drives C:, D: and F: exist (E: is a gap). The outcome must be one of the
// run's states, and the arguments may only have had a to z upper-cased.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/control.h"
#include "control/state.h"
#include "session.h"
#include "tree.h"

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "parameters_fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static fixture::TempDir c, d, f;
    std::vector<std::string> args(1, "zornik");
    args.emplace_back();
    for (size_t i = 0; i < size && args.size() < 64; i++) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += (char)data[i];
    }
    // Each argument in a block of its own size, so that a read or write past
    // its end is caught.
    std::vector<char *> argv;
    for (const std::string &a : args) {
        char *copy = (char *)std::malloc(a.size() + 1);
        std::copy(a.c_str(), a.c_str() + a.size() + 1, copy);
        argv.push_back(copy);
    }
    argv.push_back(nullptr);

    fixture::Session session;
    session.map('C', c.path());
    session.map('D', d.path());
    session.map('F', f.path());
    MAIN_Start();
    if (driveinit.hdnumber != 3)
        fail("drive count");
    MAIN_Parameters((int)args.size(), argv.data());

    if (ophelp != 0 && ophelp != 1)
        fail("ophelp out of range");
    for (char o : option)
        if (o != 0 && o != 1)
            fail("option out of range");
    if (drive < -1 || drive >= driveinit.hdnumber)
        fail("drive out of range");
    if (ophelp == 0 && (drive < 0 || (option[0] | option[1] | option[2]) == 0))
        fail("a job without a drive or an option");
    // Arguments are upper-cased up to the first that holds "/?"; the rest
    // are not read.
    bool read = true;
    for (size_t i = 1; i < args.size(); i++) {
        std::string want = args[i];
        if (read)
            for (char &ch : want)
                if (ch >= 'a' && ch <= 'z')
                    ch = (char)(ch - 'a' + 'A');
        if (want != argv[i])
            fail("an argument changed beyond upper-casing");
        if (want.find("/?") != std::string::npos)
            read = false;
    }
    if (ophelp == 1) {
        std::string before = session.console;
        MAIN_Operate();
        const std::string usage = "\nUsage: ZORNIK.EXE  drive: /C|R|M|?\n";
        if (session.console.compare(before.size(), usage.size(), usage) != 0)
            fail("no usage text");
    }
    for (char *a : argv)
        std::free(a);
    return 0;
}
