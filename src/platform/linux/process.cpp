// The process: its end flushes and closes every stream and brings the
// cursor back; SIGINT, SIGTERM and SIGHUP do the same before the process
// dies of them. A signal that arrives while a buffer is being changed waits
// for the end of that change. Memory or descriptors running out end the run
// through the core's fatal path, as its own memory error does.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>

#include "control/control.h"
#include "platform/linux/host.h"
#include "platform/linux/hostlog.h"
#include "platform/linux/testing.h"
#include "platform/console.h"
#include "platform/raw.h"
#include "platform/system.h"

namespace dos {
namespace host {

namespace {

volatile sig_atomic_t critical_depth = 0;
volatile sig_atomic_t pending_signal = 0;
void (*exit_hook)(int) = nullptr;

const int STOPPING[] = {SIGINT, SIGTERM, SIGHUP};

// Writes out what is pending and dies of sig, so that a parent such as a
// shell sees an interrupted run. The other stopping signals wait meanwhile:
// a second handler would write the same buffers again.
[[noreturn]] void die_of(int sig)
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : STOPPING)
        sigaddset(&set, s);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    // The files first: the console may be a pipe that nobody reads.
    streams::emergency_flush();
    hostlog_end(0, sig);
    console_emergency();
    ::signal(sig, SIG_DFL);
    sigemptyset(&set);
    sigaddset(&set, sig);  // blocked while its own handler runs
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

void on_signal(int sig)
{
    if (critical_depth > 0) {
        pending_signal = sig;
        return;
    }
    die_of(sig);
}

// A standard descriptor that the program was started without would be the
// first one that a drive, the archive or the log is opened on, and console
// text or warnings would then be written into it. Each closed one gets
// /dev/null, before anything else is opened.
__attribute__((constructor(101))) void occupy_standard_descriptors()
{
    for (int fd = 0; fd <= 2; fd++) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        if (::open("/dev/null", O_RDWR) != fd) {  // the lowest free one: fd
            static const char text[] =
                "zornik: a standard descriptor is closed and /dev/null cannot be opened\n";
            write_all(2, text, sizeof text - 1, TO_THE_END);
            ::_exit(1);
        }
    }
}

void at_process_end()
{
    streams::close_all();
    console_flush();
}

// Memory held back for the fatal path, which itself allocates a little: it
// is given back when memory runs out.
const size_t RESERVE = 64 * 1024;
void *reserve = nullptr;

struct Installer {
    Installer()
    {
        reserve = std::malloc(RESERVE);
        std::set_new_handler(out_of_memory);  // operator new found no memory
        struct sigaction sa = {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        for (int sig : STOPPING)
            ::sigaction(sig, &sa, nullptr);
        // A reader of the console that went away (a pipe into head, say)
        // must not end a job half done; the lost console text is harmless.
        ::signal(SIGPIPE, SIG_IGN);
        std::atexit(at_process_end);
    }
} installer;

}  // namespace

bool signal_pending()
{
    return pending_signal != 0;
}

void critical_enter()
{
    critical_depth = critical_depth + 1;
}

void critical_leave()
{
    critical_depth = critical_depth - 1;
    if (critical_depth == 0 && pending_signal != 0)
        die_of(pending_signal);
}

Critical::Critical()
{
    critical_enter();
}

Critical::~Critical()
{
    critical_leave();
}

void set_exit_hook(void (*hook)(int status))
{
    exit_hook = hook;
}

void out_of_memory()
{
    if (read_ahead_thread())
        throw std::bad_alloc();
    if (reserve == nullptr) {
        // The fatal path itself found no memory: what is written stays.
        streams::emergency_flush();
        hostlog_end(1, 0);
        console_emergency();
        ::_exit(1);
    }
    std::free(reserve);
    reserve = nullptr;
    ::error(ERR_MEMORY);
}

void memory_rearm()
{
    if (reserve == nullptr)
        reserve = std::malloc(RESERVE);
}

// Asked once: the program never changes its user. A test that does starts
// its next job with reset().
namespace {
bool uid_known = false;
uid_t uid_asked;
}  // namespace

uid_t own_uid()
{
    if (!uid_known) {
        uid_asked = ::geteuid();
        uid_known = true;
    }
    return uid_asked;
}

void own_uid_forget()
{
    uid_known = false;
}

void fatal_if_own()
{
    int err = errno;
    if (err == ENOMEM)
        out_of_memory();
    if (err == EMFILE || err == ENFILE) {
        // The layer found the directories a walk is in too many to keep
        // open beside the rest, or the host found no descriptor left.
        int needed = descriptors_short();
        if (needed > 0)
            warn("descriptor limit too low for a tree this deep: " + std::to_string(needed) +
                 " needed");
        else
            warn("no file descriptor is left (this process may have " +
                 std::to_string(descriptors_limit()) + " open)");
        ::error(ERR_SYSTEM);
    }
    errno = err;
}

}  // namespace host

void exit(int status)
{
    streams::close_all();
    host::hostlog_end(status, 0);
    host::console_flush();
    if (host::exit_hook != nullptr)
        host::exit_hook(status);
    std::exit(status);
}

}  // namespace dos
