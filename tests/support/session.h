// In-process tests of the core and the platform layer: a fresh run state,
// drives mapped to host folders, the console and warnings captured, and exit
// turned into an exception so a test can look at what a fatal error left
// behind. The one in-process job runner of the tests and the fuzz targets.
#ifndef ZORNIK_TESTS_SESSION_H
#define ZORNIK_TESTS_SESSION_H

#include <functional>
#include <string>

namespace fixture {

struct Exited {
    int status;
};

// The drive layer budgets its descriptors as if the process could have n
// open, for as long as it lives; then by the process's own limit again.
struct DescriptorLimitSet {
    explicit DescriptorLimitSet(int n);
    ~DescriptorLimitSet();
    DescriptorLimitSet(const DescriptorLimitSet &) = delete;
    DescriptorLimitSet &operator=(const DescriptorLimitSet &) = delete;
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

    // Runs "zornik C: option" as the program does from start to end, on
    // the drives mapped so far: -1 after a good end, else the fatal error's
    // number. exit_status is then the status the run exited with.
    int run(const char *option);

    std::string console;   // everything printed since the session began
    std::string warnings;  // the drive layer's warning lines, likewise
    int exit_status = 0;
};

// Puts every run-state variable back to its load value.
void reset_run_state();

// What a test changes about an in-process job.
struct InProcess {
    long block_limit = -1;  // the store's blocks at most; -1: no cap
    // change runs at the start of the drive layer's disk call number
    // change_at of the job (from 0, counted once drive C: is mapped).
    int change_at = -1;
    bool every_call = false;  // change runs at the start of every disk call instead
    std::function<void()> change;
    int read_ahead = -1;  // listings read ahead: 1 always, 0 never, -1 as the layer decides
};

// How an in-process job ended.
struct Job {
    int error;             // the fatal error's number; -1 after a good end
    int status;            // the exit status
    int disk_calls;        // the drive layer's disk calls the job made
    std::string console;   // what it printed
    std::string warnings;  // what went to standard error
};

// "zornik C: option" in a fresh session, drive C: on root.
Job run_job(const std::string &root, const char *option, const InProcess &how = InProcess());

}  // namespace fixture

#endif
