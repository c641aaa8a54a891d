// Runs the built zornik with drives mapped to host folders and collects its
// exit status, standard output and standard error.
#ifndef ZORNIK_TESTS_RUN_H
#define ZORNIK_TESTS_RUN_H

#include <map>
#include <string>
#include <vector>

namespace fixture {

struct Result {
    int status;        // exit status, or 128 + signal
    std::string out;   // standard output
    std::string err;   // standard error
};

// drives maps a letter to a host folder (put "C" to a folder for C:);
// env adds further variables. The program starts in start_dir, or in a
// fresh empty folder when that is empty. ZORNIK_DRIVE_* of the caller's
// environment is never passed on.
Result run_zornik(const std::vector<std::string> &args,
                  const std::map<char, std::string> &drives,
                  const std::map<std::string, std::string> &env = {},
                  const std::string &start_dir = "");

// As run_zornik, on a pseudo-terminal of 80 x 25: out holds every byte the
// terminal received.
Result run_zornik_tty(const std::vector<std::string> &args,
                      const std::map<char, std::string> &drives);

// The bytes zornik prints before its job: an empty line and two banner lines.
extern const std::string BANNER;

}  // namespace fixture

#endif
