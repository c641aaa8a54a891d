// In-process tests of the core and the platform layer: a fresh run state,
// drives mapped to host folders, the console and warnings captured, and exit
// turned into an exception so a test can look at what a fatal error left
// behind.
#ifndef ZORNIK_TESTS_SESSION_H
#define ZORNIK_TESTS_SESSION_H

#include <string>

namespace fixture {

struct Exited {
    int status;
};

class Session {
public:
    Session();
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Maps a drive letter to a host folder; 0 makes it absent.
    void map(char letter, const char *dir);
    void map(char letter, const std::string &dir) { map(letter, dir.c_str()); }
    // Drops cached listings after the test changed a tree.
    void touched();

    std::string console;   // everything printed since the session began
    std::string warnings;  // the drive layer's warning lines, likewise
};

// Puts every run-state variable back to its load value.
void reset_run_state();

// Runs "zornik C: option" in-process, drive C: on root, as the program does
// from start to end: -1 after a good end, else the fatal error's number.
// console, when given, receives what was printed, and warnings what went to
// standard error.
int run_in_process(const std::string &root, const char *option, std::string *console = nullptr,
                   std::string *warnings = nullptr);

}  // namespace fixture

#endif
