/*
 * Runs the built program as a child process and collects its output, exit status and ending
 * signal. Both ways in share spawn, which prepares arguments and environment before the fork and
 * leaves the child to exec_child. The one-shot functions go through start, which drains the output
 * and then reaps the child; Running keeps the child between calls, so a test can wait for a text,
 * stop it, signal it and finally collect the result with finish.
 */
#include "run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <cstring>
#include <stdexcept>

#include "tree.h"

extern char **environ;

namespace fixture {

namespace {

// Inherited variables beginning with ZORNIK_ are dropped, so settings of the shell that started
// the tests do not reach the program. A drive C at /tmp/x is passed as ZORNIK_DRIVE_C=/tmp/x.
std::vector<std::string> child_env(const std::map<char, std::string> &drives,
                                   const std::map<std::string, std::string> &env)
{
    std::vector<std::string> out;
    for (char **e = environ; *e; e++)
        if (std::strncmp(*e, "ZORNIK_", 7) != 0)
            out.push_back(*e);
    for (auto &d : drives)
        out.push_back(std::string("ZORNIK_DRIVE_") + d.first + "=" + d.second);
    for (auto &v : env)
        out.push_back(v.first + "=" + v.second);
    return out;
}

// The child of a process that may run other threads: nothing here may
// allocate (another thread may have held the allocator's lock at the fork),
// so the vectors are built before it.
[[noreturn]] void exec_child(char *const *argv, char *const *envp, const char *dir, const Launch &how)
{
    // Redirections come before the chdir, so a relative file name counts from the test's own
    // directory. A step that fails ends the child with a status of its own kind: 122 for mounts,
    // 123 for descriptors and their limit, 124 for the change of user, 125 for the file size
    // limit, 126 for the directory, 127 for the exec.
    if (!how.out_file.empty()) {
        int fd = ::open(how.out_file.c_str(), O_WRONLY | O_CREAT | (how.out_append ? O_APPEND : O_TRUNC), 0644);
        if (fd < 0 || ::dup2(fd, 1) < 0)
            ::_exit(123);
        ::close(fd);
    }
    if (!how.err_file.empty()) {
        int fd = ::open(how.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::dup2(fd, 2) < 0)
            ::_exit(123);
        ::close(fd);
    }
    // Comes after the file redirections, so standard error follows standard output to wherever
    // that leads by now.
    if (how.err_to_out && ::dup2(1, 2) < 0)
        ::_exit(123);
    if (::chdir(dir) != 0)
        ::_exit(126);
    if (how.file_size_limit >= 0) {
        ::signal(SIGXFSZ, SIG_IGN);  // stays ignored across exec: writes fail with EFBIG
        struct rlimit lim = {(rlim_t)how.file_size_limit, (rlim_t)how.file_size_limit};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0)
            ::_exit(125);
    }
    if (how.open_files >= 0) {
        struct rlimit lim = {(rlim_t)how.open_files, (rlim_t)how.open_files};
        if (::setrlimit(RLIMIT_NOFILE, &lim) != 0)
            ::_exit(123);
    }
    if (!how.binds.empty()) {
        // The new mount namespace is made private before anything is bound; otherwise the binds
        // could spread to the host's own mounts. This needs privileges, so it precedes the change
        // of user.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(122);
        for (const auto &b : how.binds)
            if (::mount(b.first.c_str(), b.second.c_str(), nullptr, MS_BIND, nullptr) != 0)
                ::_exit(122);
    }
    if (how.umask >= 0)
        ::umask((mode_t)how.umask);
    bool other = how.as_nobody || how.as_user >= 0;
    gid_t gid = how.as_nobody ? 65534 : (gid_t)how.as_group;
    uid_t uid = how.as_nobody ? 65534 : (uid_t)how.as_user;
    // Groups go first and the user last, because after setuid the process may no longer change its
    // groups. Without root the step is skipped and the program runs as the current user.
    if (other && ::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
        ::_exit(124);
    // A bit mask: 5 closes descriptors 0 and 2. Done last, since an earlier open would have taken
    // the freed number.
    for (int fd = 0; fd <= 2; fd++)
        if (how.closed & (1 << fd))
            ::close(fd);
    ::execve(argv[0], argv, envp);
    ::_exit(127);
}

// pid must be a child not yet reaped, as a failing waitpid is simply tried again. A death by
// signal gives 128 plus its number as status: SIGKILL, 9, gives 137.
void wait_status(pid_t pid, Result &r)
{
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0) {
    }
    r.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Collects the child's output until both ends close; with a signal in how,
// sends it to pid once its moment has come.
void drain(int out_fd, int err_fd, Result &r, pid_t pid = 0, const Launch &how = Launch())
{
    using clock = std::chrono::steady_clock;
    // Counted from here, shortly after the fork, so the delay includes the program's start.
    clock::time_point due = clock::now() + std::chrono::microseconds(how.signal_after_us);
    bool signalled = how.signal == 0;
    std::vector<pollfd> fds;
    if (out_fd >= 0)
        fds.push_back({out_fd, POLLIN, 0});
    if (err_fd >= 0)
        fds.push_back({err_fd, POLLIN, 0});
    while (!fds.empty()) {
        // The limit is 60 seconds of silence, not of running time: it begins again with each
        // round.
        long wait_us = 60000000;
        if (!signalled) {
            long left = (long)std::chrono::duration_cast<std::chrono::microseconds>(due - clock::now()).count();
            if (left <= 0) {
                ::kill(pid, how.signal);
                signalled = true;
            } else {
                wait_us = left;
            }
        }
        // 1500000 microseconds become 1 second and 500000000 nanoseconds.
        struct timespec ts = {wait_us / 1000000, (wait_us % 1000000) * 1000};
        int n = ::ppoll(fds.data(), fds.size(), &ts, nullptr);
        // A timeout with the signal still pending means its moment has come, so the next round
        // sends it. Any other timeout, or an error, ends the collecting.
        if (n == 0 && !signalled)
            continue;
        if (n <= 0)
            break;
        for (size_t i = 0; i < fds.size();) {
            if (fds[i].revents) {
                char buf[65536];
                ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
                if (got > 0) {
                    (fds[i].fd == out_fd ? r.out : r.err).append(buf, (size_t)got);
                } else {
                    // The next entry moves into this place, so i stays as it is.
                    fds.erase(fds.begin() + i);
                    continue;
                }
            }
            i++;
        }
    }
}

// The caller closes both descriptors and reaps pid.
struct Spawned {
    pid_t pid;
    int out_fd;  // a terminal's master with how.tty
    int err_fd;
};

// Starts the program in dir (or a copy of it from scratch, for another user).
Spawned spawn(const std::vector<std::string> &args, const std::map<char, std::string> &drives,
              const std::map<std::string, std::string> &env, const std::string &dir, const TempDir &scratch,
              const Launch &how)
{
    std::vector<std::string> envs = child_env(drives, env);
    std::string bin = ZORNIK_BIN;
    if (how.as_nobody || how.as_user >= 0) {
        // Another user may have no way into the build folder: it runs a
        // copy from a folder of its own.
        bin = scratch / "zornik";
        std::filesystem::copy_file(ZORNIK_BIN, bin);
        ::chmod(scratch.path().c_str(), 0755);
        ::chmod(bin.c_str(), 0755);
    }
    // execve wants writable strings, hence the copy. argv and envp only point into bin, a and
    // envs, which must not change or go away before the fork.
    std::vector<std::string> a = args;
    std::vector<char *> argv = {&bin[0]}, envp;
    for (auto &arg : a)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    for (auto &e : envs)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    int out[2] = {-1, -1}, err[2];
    // Standard error has a pipe even when the output is a terminal, so the two stay apart in the
    // result.
    if ((!how.tty && ::pipe(out) != 0) || ::pipe(err) != 0)
        throw std::runtime_error("pipe");
    pid_t pid;
    int master = -1;
    if (how.tty) {
        struct winsize ws = {};
        ws.ws_row = 25;
        ws.ws_col = 80;
        pid = ::forkpty(&master, nullptr, nullptr, &ws);
    } else {
        pid = ::fork();
    }
    if (pid == 0) {
        if (how.tty) {
            // Raw output: the terminal passes every byte as the program wrote it.
            struct termios t;
            if (::tcgetattr(0, &t) == 0) {
                ::cfmakeraw(&t);
                ::tcsetattr(0, TCSANOW, &t);
            }
        } else {
            ::dup2(out[1], 1);
            ::close(out[0]);
        }
        ::dup2(err[1], 2);
        ::close(err[0]);
        exec_child(argv.data(), envp.data(), dir.c_str(), how);
    }
    // The parent must give up its write ends, or reading would never meet the end of the output.
    if (!how.tty)
        ::close(out[1]);
    ::close(err[1]);
    return Spawned{pid, how.tty ? master : out[0], err[0]};
}

// Output is drained before the wait, because a child blocked on a full pipe would never end.
// scratch lives until the child is reaped, as it may be its working directory and hold its binary.
Result start(const std::vector<std::string> &args, const std::map<char, std::string> &drives,
             const std::map<std::string, std::string> &env, const std::string &start_dir, const Launch &how)
{
    TempDir scratch;
    std::string dir = start_dir.empty() ? scratch.path() : start_dir;
    Spawned s = spawn(args, drives, env, dir, scratch, how);
    Result r;
    drain(s.out_fd, s.err_fd, r, s.pid, how);  // a terminal's master reports EIO once the child is gone
    ::close(s.out_fd);
    ::close(s.err_fd);
    wait_status(s.pid, r);
    return r;
}

}  // namespace

Result run_zornik(const std::vector<std::string> &args, const std::map<char, std::string> &drives,
                  const std::map<std::string, std::string> &env, const std::string &start_dir)
{
    return start(args, drives, env, start_dir, Launch());
}

Result run_zornik_tty(const std::vector<std::string> &args, const std::map<char, std::string> &drives)
{
    Launch how;
    how.tty = true;
    return start(args, drives, {}, "", how);
}

Result launch_zornik(const std::vector<std::string> &args, const std::map<char, std::string> &drives, const Launch &how)
{
    return start(args, drives, how.env, "", how);
}

Result launch_job(const std::string &root, const char *option, const Launch &how)
{
    return start({"C:", option}, {{'C', root}}, how.env, "", how);
}

}  // namespace fixture

namespace fixture {

namespace {

Launch on_terminal(bool tty)
{
    Launch how;
    how.tty = tty;
    return how;
}

}  // namespace

Running::Running(const std::vector<std::string> &args, const std::map<char, std::string> &drives, bool tty)
    : Running(args, drives, on_terminal(tty))
{}

// The scratch folder is a member because the child goes on using it after the constructor returns.
Running::Running(const std::vector<std::string> &args, const std::map<char, std::string> &drives, const Launch &how)
    : scratch_(new TempDir)
{
    Spawned s = spawn(args, drives, how.env, scratch_->path(), *scratch_, how);
    pid_ = s.pid;
    out_fd_ = s.out_fd;
    err_fd_ = s.err_fd;
}

// finish sets pid_ to -1, so a run already collected is left alone. SIGKILL also ends a child that
// hold has stopped.
Running::~Running()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        finish();
    }
}

// One round of reading, waiting up to 60 seconds. False means that both streams are closed, or
// that nothing came in time; a round that merely closes a stream still returns true.
bool Running::read_some()
{
    std::vector<pollfd> fds;
    if (out_fd_ >= 0)
        fds.push_back({out_fd_, POLLIN, 0});
    if (err_fd_ >= 0)
        fds.push_back({err_fd_, POLLIN, 0});
    if (fds.empty() || ::poll(fds.data(), fds.size(), 60000) <= 0)
        return false;
    for (pollfd &p : fds) {
        if (!p.revents)
            continue;
        char buf[65536];
        ssize_t got = ::read(p.fd, buf, sizeof buf);
        // A reference to the member, so that the -1 below marks the stream closed for later
        // rounds.
        int &fd = p.fd == out_fd_ ? out_fd_ : err_fd_;
        if (got > 0) {
            (p.fd == out_fd_ ? result_.out : result_.err).append(buf, (size_t)got);
        } else {
            ::close(fd);
            fd = -1;
        }
    }
    return true;
}

// Searches all the output so far, so a text split between two reads is found, and one that came
// before the call counts too.
bool Running::await(const std::string &text)
{
    while (result_.out.find(text) == std::string::npos)
        if (!read_some())
            return false;
    return true;
}

// Returns once the child has really stopped, not just been told to: WUNTRACED makes waitpid report
// stops as well as ends.
void Running::hold()
{
    ::kill(pid_, SIGSTOP);
    int st = 0;
    pid_t got;
    do
        got = ::waitpid(pid_, &st, WUNTRACED);
    while (got < 0 && errno == EINTR);
    if (got == pid_ && (WIFEXITED(st) || WIFSIGNALED(st))) {
        // It ended before the signal came: keep its status for finish.
        result_.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
        result_.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        // The child is reaped by now, so finish must not wait for it again.
        ended_ = true;
    }
}

void Running::go_on()
{
    ::kill(pid_, SIGCONT);
}

void Running::send(int sig)
{
    ::kill(pid_, sig);
}

// A held child must be let go on first: stopped, it keeps its streams open and does not end.
Result Running::finish()
{
    while (read_some()) {
    }
    if (!ended_)
        wait_status(pid_, result_);
    pid_ = -1;
    return result_;
}

}  // namespace fixture
