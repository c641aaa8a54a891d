/*
 * Forks a child that drops to another uid, runs a callback there and reports the outcome through
 * its exit status.
 */
#include "users.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fixture {

int as_user(uid_t uid, const std::function<bool()> &act)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        // Groups and gid go first, since setuid gives up the right to change them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
            ::_exit(2);
        bool ok = false;
        try {
            ok = act();
        } catch (...) {
        }
        ::_exit(ok ? 0 : 1);
    }
    int st = 0;
    // Status 2 is kept for a failed drop; a child killed by a signal also gives -1.
    if (pid < 0 || ::waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) == 2)
        return -1;
    return WEXITSTATUS(st) == 0 ? 1 : 0;
}

bool can_become(uid_t uid)
{
    return as_user(uid, [] { return true; }) == 1;
}

}  // namespace fixture
