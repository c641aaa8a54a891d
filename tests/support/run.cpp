#include "run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "tree.h"

extern char **environ;

namespace fixture {

const std::string BANNER =
    "\nZORNIK v1.00  Hard-disk contents guard\nArchive, maintenance and missed-files report\n";

namespace {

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

[[noreturn]] void exec_child(const std::vector<std::string> &args,
                             const std::vector<std::string> &envs, const std::string &dir)
{
    if (::chdir(dir.c_str()) != 0)
        ::_exit(126);
    std::vector<char *> argv, envp;
    std::string bin = ZORNIK_BIN;
    argv.push_back(&bin[0]);
    std::vector<std::string> a = args;
    for (auto &s : a)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);
    std::vector<std::string> e = envs;
    for (auto &s : e)
        envp.push_back(&s[0]);
    envp.push_back(nullptr);
    ::execve(bin.c_str(), argv.data(), envp.data());
    ::_exit(127);
}

int wait_status(pid_t pid)
{
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

void drain(int out_fd, int err_fd, Result &r)
{
    std::vector<pollfd> fds;
    if (out_fd >= 0)
        fds.push_back({out_fd, POLLIN, 0});
    if (err_fd >= 0)
        fds.push_back({err_fd, POLLIN, 0});
    while (!fds.empty()) {
        if (::poll(fds.data(), fds.size(), 60000) <= 0)
            break;
        for (size_t i = 0; i < fds.size();) {
            if (fds[i].revents) {
                char buf[65536];
                ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    (fds[i].fd == out_fd ? r.out : r.err).append(buf, (size_t)n);
                } else {
                    fds.erase(fds.begin() + i);
                    continue;
                }
            }
            i++;
        }
    }
}

}  // namespace

Result run_zornik(const std::vector<std::string> &args, const std::map<char, std::string> &drives,
                  const std::map<std::string, std::string> &env, const std::string &start_dir)
{
    TempDir scratch;
    std::string dir = start_dir.empty() ? scratch.path() : start_dir;
    std::vector<std::string> envs = child_env(drives, env);
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0)
        throw std::runtime_error("pipe");
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        exec_child(args, envs, dir);
    }
    ::close(out[1]);
    ::close(err[1]);
    Result r;
    drain(out[0], err[0], r);
    ::close(out[0]);
    ::close(err[0]);
    r.status = wait_status(pid);
    return r;
}

Result run_zornik_tty(const std::vector<std::string> &args, const std::map<char, std::string> &drives)
{
    TempDir scratch;
    std::vector<std::string> envs = child_env(drives, {});
    int err[2];
    if (::pipe(err) != 0)
        throw std::runtime_error("pipe");
    struct winsize ws = {};
    ws.ws_row = 25;
    ws.ws_col = 80;
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
        ::dup2(err[1], 2);
        ::close(err[0]);
        // Raw output: the terminal passes every byte as the program wrote it.
        struct termios t;
        if (::tcgetattr(0, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(0, TCSANOW, &t);
        }
        exec_child(args, envs, scratch.path());
    }
    ::close(err[1]);
    Result r;
    drain(master, err[0], r);  // the master reports EIO once the child is gone
    ::close(master);
    ::close(err[0]);
    r.status = wait_status(pid);
    return r;
}

}  // namespace fixture
