// Other users of the machine, for the tests that play one: a child of the
// test that drops to a uid, with the gid of the same number and no other
// groups, as an unprivileged user of the machine.
#ifndef ZORNIK_TESTS_USERS_H
#define ZORNIK_TESTS_USERS_H

#include <sys/types.h>

#include <functional>

namespace fixture {

const uid_t NOBODY = 65534;
const gid_t NOGROUP = 65534;

// Runs act in such a child as uid: 1 when act returned true there, 0 when
// it returned false or threw, -1 when the child could not drop to uid.
int as_user(uid_t uid, const std::function<bool()> &act);
// The same for an act without a result: true when it ran to its end.
inline bool as_user_did(uid_t uid, const std::function<void()> &act)
{
    return as_user(uid, [&] {
               act();
               return true;
           }) == 1;
}
// True when this process can start such a child (root, with CAP_SETUID).
bool can_become(uid_t uid);

}  // namespace fixture

#endif
