// Runs the built zornik with drives mapped to host folders and collects its
// exit status, standard output and standard error.
#ifndef ZORNIK_TESTS_RUN_H
#define ZORNIK_TESTS_RUN_H

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fixture {

struct Result {
    int status;       // exit status, or 128 + signal
    int signal;       // the signal the program died of; 0 when it exited
    std::string out;  // standard output
    std::string err;  // standard error
};

// drives maps a letter to a host folder (put "C" to a folder for C:);
// env adds further variables. The program starts in start_dir, or in a
// fresh empty folder when that is empty. ZORNIK_DRIVE_* of the caller's
// environment is never passed on.
Result run_zornik(const std::vector<std::string> &args, const std::map<char, std::string> &drives,
                  const std::map<std::string, std::string> &env = {}, const std::string &start_dir = "");

// As run_zornik, on a pseudo-terminal of 80 x 25: out holds every byte the
// terminal received.
Result run_zornik_tty(const std::vector<std::string> &args, const std::map<char, std::string> &drives);

// What a fault test changes about a run.
struct Launch {
    bool tty = false;  // on a pseudo-terminal of 80 x 25, as run_zornik_tty
    int signal = 0;    // sent once, signal_after_us after the start
    long signal_after_us = 0;
    long file_size_limit = -1;  // RLIMIT_FSIZE in bytes, SIGXFSZ ignored; -1: none
    bool as_nobody = false;     // started as root, it runs as uid and gid 65534
    int as_user = -1;           // started as root, it runs as this uid, with gid as_group
    int as_group = -1;
    // Standard output into this file instead of out, as "> FILE" (or
    // ">> FILE" with out_append) does; the same for standard error.
    std::string out_file;
    bool out_append = false;
    std::string err_file;
    bool err_to_out = false;                 // standard error is standard output, as "2>&1"
    int closed = 0;                          // standard descriptors it starts without: bit n for descriptor n
    long open_files = -1;                    // RLIMIT_NOFILE; -1: the caller's
    int umask = -1;                          // the file mode creation mask; -1: the caller's
    std::map<std::string, std::string> env;  // further variables, as run_zornik's env
    // Folders bound over others (source, target) for the run alone, in a
    // mount namespace of its own: started as root only. A run whose
    // namespace or mounts cannot be made exits with status 122.
    std::vector<std::pair<std::string, std::string>> binds;
};

// As run_zornik, started as how says; with a signal, status is 128 + the
// signal when the program died of it.
Result launch_zornik(const std::vector<std::string> &args, const std::map<char, std::string> &drives,
                     const Launch &how);

// "zornik C: option" with drive C: on root, started as how says.
Result launch_job(const std::string &root, const char *option, const Launch &how = Launch());

class TempDir;

// A run started in the background, to be watched while it goes on: its
// output is read as it comes (with tty, on a pseudo-terminal of 80 x 25,
// where every spinner step is written at once; redirected output is written
// in large pieces). A run not finished is killed when it goes.
class Running {
public:
    Running(const std::vector<std::string> &args, const std::map<char, std::string> &drives, bool tty = false);
    // Started as how says (its terminal, user, variables and binds; no signal).
    Running(const std::vector<std::string> &args, const std::map<char, std::string> &drives, const Launch &how);
    ~Running();
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;
    // Reads standard output until it holds text; false when the run ended
    // (or went silent for a minute) first.
    bool await(const std::string &text);
    // Stops the run where it is (SIGSTOP), and lets it go on (SIGCONT).
    void hold();
    void go_on();
    // Sends it sig (to a run held: it comes once the run goes on).
    void send(int sig);
    // Reads the rest of its output and waits for its end.
    Result finish();

private:
    bool read_some();
    std::unique_ptr<TempDir> scratch_;
    int pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    bool ended_ = false;  // its status is taken
    Result result_;
};

}  // namespace fixture

#endif
