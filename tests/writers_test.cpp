// Directories that another user may change: /R judges entries by their
// names, and a user who may rename what a recorded directory holds can
// make it delete the owner's files and keep their own. /R refuses such a
// drive before it deletes anything, /M warns; the layouts careful owners
// use (a sticky shared folder, a group of the owner alone, a folder only
// its owner writes) run as ever.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "assertions.h"
#include "run.h"
#include "session.h"
#include "texts.h"
#include "tree.h"
#include "users.h"

using fixture::dos_lines;
using fixture::ends_with;
using fixture::FILE_GONE;
using fixture::HEADER;
using fixture::launch_zornik;
using fixture::Launch;
using fixture::list_drive;
using fixture::make_tree;
using fixture::MISS_DIR;
using fixture::MISS_FILE;
using fixture::read_file;
using fixture::TempDir;

namespace fs = std::filesystem;

namespace {

using fixture::NOBODY;

int as_nobody(const std::function<bool()> &act)
{
    return fixture::as_user(NOBODY, act);  // 1, 0, or -1 where the child could not drop
}

// A new file, as the attacker makes one.
bool put(const std::string &path, const std::string &text)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == (ssize_t)text.size();
    return fd >= 0 && ::close(fd) == 0 && ok;
}

bool moved(const std::string &from, const std::string &to)
{
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// The directory at path, root's, made writable by its group gid.
void group_writable(const std::string &path, gid_t gid)
{
    ::chown(path.c_str(), 0, gid);
    ::chmod(path.c_str(), 0775);
}

// True when no user but uid holds group gid: none listed as a member, and
// no other user's primary group.
bool group_holds_only(gid_t gid, uid_t uid)
{
    struct group *g = ::getgrgid(gid);
    if (g == nullptr)
        return false;
    for (char **m = g->gr_mem; *m != nullptr; m++) {
        struct passwd *pw = ::getpwnam(*m);
        if (pw == nullptr || pw->pw_uid != uid)
            return false;
    }
    bool only = true;
    ::setpwent();
    while (struct passwd *pw = ::getpwent())
        only = only && (pw->pw_gid != gid || pw->pw_uid == uid);
    ::endpwent();
    return only;
}

// A user other than root and nobody whose primary group holds them alone,
// as a user private group does; false when there is none.
bool private_group_user(uid_t &uid, gid_t &gid)
{
    std::vector<std::pair<uid_t, gid_t>> users;
    ::setpwent();
    while (struct passwd *pw = ::getpwent())
        if (pw->pw_uid != 0 && pw->pw_uid != NOBODY)
            users.push_back({pw->pw_uid, pw->pw_gid});
    ::endpwent();
    for (const auto &u : users)
        if (group_holds_only(u.second, u.first)) {
            uid = u.first;
            gid = u.second;
            return true;
        }
    return false;
}

std::string named(const char *name, unsigned id)
{
    return name != nullptr ? std::string(name) + " (" + std::to_string(id) + ")" : std::to_string(id);
}

std::string user_name(uid_t uid)
{
    struct passwd *pw = ::getpwuid(uid);
    return named(pw != nullptr ? pw->pw_name : nullptr, uid);
}

std::string group_name(gid_t gid)
{
    struct group *g = ::getgrgid(gid);
    return named(g != nullptr ? g->gr_name : nullptr, gid);
}

// Gives the directory at path an access ACL: its owner rwx, the user uid
// named with perm, its group and others r-x, and mask (which becomes the
// group bits of its mode). False where the file system takes no ACLs.
bool set_access_acl(const std::string &path, uid_t uid, unsigned perm, unsigned mask)
{
    const uint32_t none = 0xFFFFFFFF;
    struct Entry {
        uint16_t tag, perm;
        uint32_t id;
    };
    // In the order the kernel asks: by tag, then by id.
    const Entry entries[] = {
        {0x01, 7, none}, {0x02, (uint16_t)perm, uid}, {0x04, 5, none}, {0x10, (uint16_t)mask, none}, {0x20, 5, none}};
    std::string value(4, '\0');
    value[0] = 2;  // the version, little-endian as every field
    for (const Entry &e : entries) {
        unsigned char b[8] = {(unsigned char)e.tag, (unsigned char)(e.tag >> 8), (unsigned char)e.perm,
                              (unsigned char)(e.perm >> 8)};
        for (int i = 0; i < 4; i++)
            b[4 + i] = (unsigned char)(e.id >> (8 * i));
        value.append((const char *)b, 8);
    }
    return ::setxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) == 0;
}

// Whether directories here take an access ACL.
bool acls_settable()
{
    TempDir t;
    return set_access_acl(t.path(), NOBODY, 5, 5);
}

enum Why { OTHERS, GROUP, OWNER, ACL };

// The line that names the directory at DOS path dos and host path host.
std::string refusal(const std::string &dos, Why why, const std::string &host)
{
    std::string fix = " and rename what it holds: chmod +t or chmod go-w it\n";
    if (why == ACL)
        return "zornik: cannot trust " + dos + ": users or groups named in the access control list of " + host +
               " may write to it and rename what it holds: setfacl -b or chmod g-w it\n";
    std::string reason = why == OTHERS  ? "others may write to " + host + fix
                         : why == GROUP ? "the group " + group_name(NOBODY) +
                                              ", which holds other users than its owner, may write to " + host + fix
                                        : host + " belongs to the user " + user_name(NOBODY) +
                                              ", who may rename what it holds: chown it to this user or root\n";
    return "zornik: cannot trust " + dos + ": " + reason;
}

}  // namespace

// Each layout with what another user (uid and gid 65534) does to it, then
// /R as the drive's owner. Where the user may rename what a recorded
// directory holds, the rename works and /R, by the names, would delete the
// owner's entries (and keep the user's in their place): /R refuses, exit 1,
// before anything goes; /M on the same drive warns and runs. Where the
// layout keeps the owner's entries theirs, the rename fails, and /R runs.
TEST(Writers, DirectoriesOthersMayChangeAreRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to lay out trees for another user to change";
    if (as_nobody([] { return true; }) != 1)
        GTEST_SKIP() << "root here cannot become nobody (no CAP_SETUID)";
    auto replace_app = [](const std::string &c) {
        return moved(c + "/app", c + "/app.old") && ::mkdir((c + "/app").c_str(), 0755) == 0 &&
               put(c + "/app/run.sh", "evil");
    };
    auto replace_run = [](const std::string &c) {
        return moved(c + "/app/run.sh", c + "/app/old.sh") && put(c + "/app/run.sh", "evil");
    };
    const std::vector<std::string> app = {"app/", "app/run.sh=mine", "notes.txt=mine"};
    const std::vector<std::string> app_kept = {"d app/", "f app/run.sh", "f notes.txt"};
    const std::string nothing = HEADER + dos_lines({"[EOF]"});
    struct Case {
        const char *why;
        std::vector<std::string> tree;                     // made by root, recorded by the runner's /C
        std::function<void(const std::string &)> lay_out;  // the modes and owners, as root
        char runner;  // who owns the tree and runs the jobs: 'r' root, 'n' nobody, 'p' a user of a private group
        std::function<bool(const std::string &)> attack;  // as nobody; 0: none
        bool attack_works;
        const char *refused;  // the DOS path that /R refuses; 0: /R runs
        Why reason;
        const char *host;               // the refused directory below the drive's root
        std::vector<std::string> left;  // the drive after /R
        std::string log;                // /R's log (the header alone when refused)
        std::string look_log;           // for a refused drive: /M's log
    } cases[] = {
        // clang-format off
        // why,
        //  tree, lay_out, runner,
        //  attack, attack_works,
        //  refused, reason, host,
        //  left,
        //  log, look_log
        {"a directory renamed out of a root that all may write, and one of the user's in its place",
         app, [](const std::string &c) { ::chmod(c.c_str(), 0777); }, 'r',
         replace_app, true,
         "C:\\", OTHERS, "",
         {"d app.old/", "d app/", "f app.old/run.sh", "f app/run.sh", "f notes.txt"},
         HEADER, nothing},
        {"mv keep junk in a root that all may write",
         {"keep/", "keep/a.txt=mine"}, [](const std::string &c) { ::chmod(c.c_str(), 0777); }, 'r',
         [](const std::string &c) { return moved(c + "/keep", c + "/junk"); }, true,
         "C:\\", OTHERS, "",
         {"d junk/", "f junk/a.txt"},
         HEADER, HEADER + dos_lines({MISS_DIR + "C:\\KEEP", MISS_FILE + "C:\\KEEP\\A.TXT", "[EOF]"})},
        {"a recorded directory that a group with another user may write",
         app, [](const std::string &c) { group_writable(c + "/app", NOBODY); }, 'r',
         replace_run, true,
         "C:\\APP", GROUP, "/app",
         {"d app/", "f app/old.sh", "f app/run.sh", "f notes.txt"},
         HEADER, nothing},
        {"a recorded directory whose access ACL lets another user write (the group bits its mask)",
         app, [](const std::string &c) { EXPECT_TRUE(set_access_acl(c + "/app", NOBODY, 7, 7)); }, 'r',
         replace_run, true,
         "C:\\APP", ACL, "/app",
         {"d app/", "f app/old.sh", "f app/run.sh", "f notes.txt"},
         HEADER, nothing},
        {"a recorded directory whose access ACL lets another user read only",
         app, [](const std::string &c) { EXPECT_TRUE(set_access_acl(c + "/app", NOBODY, 5, 5)); }, 'r',
         replace_run, false,
         nullptr, OTHERS, "",
         app_kept,
         nothing, ""},
        {"a recorded directory that belongs to another user",
         app, [](const std::string &c) { ::chown((c + "/app").c_str(), NOBODY, NOBODY); }, 'r',
         replace_run, true,
         "C:\\APP", OWNER, "/app",
         {"d app/", "f app/old.sh", "f app/run.sh", "f notes.txt"},
         HEADER, nothing},
        {"a sticky root that all may write: the rename fails, the user's own file goes",
         app, [](const std::string &c) { ::chmod(c.c_str(), 01777); }, 'r',
         [&](const std::string &c) { bool renamed = replace_app(c); return put(c + "/junk.txt", "junk") && renamed; }, false,
         nullptr, OTHERS, "",
         app_kept,
         HEADER + dos_lines({FILE_GONE + "C:\\JUNK.TXT", "[EOF]"}), ""},
        {"a group-writable directory whose group holds its owner alone",
         app, [](const std::string &c) { group_writable(c + "/app", 0); }, 'r',
         replace_run, false,
         nullptr, OTHERS, "",
         app_kept,
         nothing, ""},
        {"folders only their owner writes (0755)",
         app, [](const std::string &c) { ::chmod(c.c_str(), 0755); }, 'r',
         [&](const std::string &c) { return replace_app(c) || replace_run(c); }, false,
         nullptr, OTHERS, "",
         app_kept,
         nothing, ""},
        {"another user than root runs /R on their own tree (root 0700, folders 0755)",
         app, [](const std::string &c) { ::chmod(c.c_str(), 0700); }, 'n',
         nullptr, false,
         nullptr, OTHERS, "",
         app_kept,
         nothing, ""},
        {"another user than root runs /R on their own tree, a folder writable by their private group",
         app, [](const std::string &c) { ::chmod((c + "/app").c_str(), 0775); }, 'p',
         nullptr, false,
         nullptr, OTHERS, "",
         app_kept,
         nothing, ""},
        // clang-format on
    };
    uid_t private_uid = 0;
    gid_t private_gid = 0;
    bool have_private = private_group_user(private_uid, private_gid);
    bool have_acls = acls_settable();
    for (const Case &k : cases) {
        std::string why = k.why;
        if (why.find("holds its owner alone") != std::string::npos && !group_holds_only(0, 0)) {
            std::printf("[  SKIPPED ] the group root holds other users here: %s\n", k.why);
            continue;
        }
        if (why.find("access ACL") != std::string::npos && !have_acls) {
            std::printf("[  SKIPPED ] directories here take no access ACL: %s\n", k.why);
            continue;
        }
        if (why.find("ACL lets another user write") != std::string::npos && !group_holds_only(0, 0)) {
            std::printf("[  SKIPPED ] the group root holds other users here: %s\n", k.why);
            continue;
        }
        if (k.runner == 'p' && !have_private) {
            std::printf("[  SKIPPED ] no user here has a group of their own: %s\n", k.why);
            continue;
        }
        TempDir base;
        ::chmod(base.path().c_str(), 0755);  // for the other users to reach the drive
        const std::string c = base / "drive";
        make_tree(c, k.tree);
        Launch how;
        if (k.runner != 'r') {
            how.as_user = k.runner == 'n' ? NOBODY : private_uid;
            how.as_group = k.runner == 'n' ? NOBODY : private_gid;
            for (const auto &e : fs::recursive_directory_iterator(c))
                ::lchown(e.path().c_str(), how.as_user, how.as_group);
            ::chown(c.c_str(), how.as_user, how.as_group);
        }
        k.lay_out(c);
        fixture::Result r = launch_zornik({"C:", "/C"}, {{'C', c}}, how);
        ASSERT_EQ(r.status, 0) << why << r.err;
        if (k.attack) {
            ASSERT_EQ(as_nobody([&] { return k.attack(c); }), k.attack_works ? 1 : 0) << why;
        }
        std::vector<std::string> attacked = list_drive(c);

        r = launch_zornik({"C:", "/R"}, {{'C', c}}, how);
        if (k.refused == nullptr) {
            EXPECT_EQ(r.status, 0) << why << r.err;
            EXPECT_EQ(r.err, "") << why;
            EXPECT_EQ(list_drive(c), k.left) << why;
            EXPECT_EQ(read_file(c + "/ZORNIK.LOG"), k.log) << why;
            continue;
        }
        const std::string line = refusal(k.refused, k.reason, fs::canonical(c).string() + k.host);
        EXPECT_EQ(r.status, 1) << why;
        EXPECT_TRUE(ends_with(r.out, "\nERROR: Destination file did not create.\n")) << why;
        EXPECT_EQ(r.err, line) << why;
        EXPECT_EQ(list_drive(c), attacked) << why << ": something was deleted";
        EXPECT_EQ(list_drive(c), k.left) << why;
        EXPECT_EQ(read_file(c + "/ZORNIK.LOG"), k.log) << why;

        r = launch_zornik({"C:", "/M"}, {{'C', c}}, how);
        EXPECT_EQ(r.status, 0) << why << r.err;
        EXPECT_EQ(r.err, line) << why;
        EXPECT_TRUE(ends_with(r.out, " OK\nFile C:\\ZORNIK.LOG created\n")) << why;
        EXPECT_EQ(read_file(c + "/ZORNIK.LOG"), k.look_log) << why;
        EXPECT_EQ(list_drive(c), attacked) << why;
    }
}

// Where standard error shows among standard output's texts, /R's line
// comes on a line of its own before the message, and /M's warning ends
// itself, the progress line going on below it. Any user's own folder that
// all may write shows it.
TEST(Writers, TheLineAmongStandardOutput)
{
    TempDir c;
    make_tree(c.path(), {"DOS/", "DOS/EDIT.COM"});
    ASSERT_EQ(fixture::run_zornik({"C:", "/C"}, {{'C', c.path()}}).status, 0);
    fixture::Result safe = fixture::run_zornik({"C:", "/M"}, {{'C', c.path()}});
    ASSERT_EQ(safe.status, 0) << safe.err;
    ::chmod((c / "DOS").c_str(), 0777);
    const std::string line = "zornik: cannot trust C:\\DOS: others may write to " + fs::canonical(c / "DOS").string() +
                             " and rename what it holds: chmod +t or chmod go-w it\n";
    Launch how;
    how.err_to_out = true;

    fixture::Result r = launch_zornik({"C:", "/R"}, {{'C', c.path()}}, how);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, fixture::BANNER + "In process ...\n" + line + "ERROR: Destination file did not create.\n");

    r = launch_zornik({"C:", "/M"}, {{'C', c.path()}}, how);
    EXPECT_EQ(r.status, 0);
    std::string shown = safe.out;
    shown.insert(shown.find("In process ...") + 14, "\n" + line + "In process ...");
    EXPECT_EQ(r.out, shown);
}

// A recorded folder that all may write, hidden from the check before the
// walk by a twin of nobody's (which /R keeps whole and never enters), the
// twin then removed while /R runs, at each disk call in turn: the walk
// judges the folder where it enters it and refuses. Without that, the walk
// enters it and deletes the owner's file, which nobody renamed to junk.
TEST(Writers, AFolderOutOfReachOfTheCheckIsJudgedWhereTheWalkEntersIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to lay out trees for another user to change";
    if (as_nobody([] { return true; }) != 1)
        GTEST_SKIP() << "root here cannot become nobody (no CAP_SETUID)";
    auto lay_out = [](const std::string &c) {
        make_tree(c, {"pub/app/keep.txt=the owner's"});
        ::chmod(c.c_str(), 01777);
        ::chmod((c + "/pub").c_str(), 01777);
        ::chmod((c + "/pub/app").c_str(), 0777);
        EXPECT_EQ(launch_zornik({"C:", "/C"}, {{'C', c}}, Launch()).status, 0);
        // nobody's: the owner's file under a name no archive lists, the
        // twin that hides the folder, and junk for /R to work through.
        EXPECT_EQ(as_nobody([&] {
                      bool ok = moved(c + "/pub/app/keep.txt", c + "/pub/app/junk.txt") &&
                                ::mkdir((c + "/pub/App").c_str(), 0755) == 0;
                      for (int i = 0; i < 8; i++)
                          ok = ok && put(c + "/junk" + std::to_string(i) + ".tmp", "junk");
                      return ok;
                  }),
                  1);
    };
    int undisturbed;
    {
        TempDir base;
        ::chmod(base.path().c_str(), 0755);
        lay_out(base / "drive");
        fixture::Job j = fixture::run_job(base / "drive", "/R");
        ASSERT_TRUE(fixture::exists(base / "drive/pub/app/junk.txt")) << "the twins are kept whole";
        undisturbed = j.disk_calls;
    }
    int refused = 0;
    for (int at = 0; at <= undisturbed; at++) {
        TempDir base;
        ::chmod(base.path().c_str(), 0755);
        const std::string c = base / "drive";
        lay_out(c);
        fixture::InProcess how;
        how.change_at = at;
        how.change = [&] { as_nobody([&] { return ::rmdir((c + "/pub/App").c_str()) == 0; }); };
        fixture::Job j = fixture::run_job(c, "/R", how);
        std::string why = "the twin removed at call " + std::to_string(at);
        EXPECT_EQ(read_file(c + "/pub/app/junk.txt"), "the owner's") << why << ": the owner's file went";
        if (j.warnings.find("cannot trust") == std::string::npos) {
            EXPECT_NE(j.error, 1) << why << ": " << j.warnings;
            continue;
        }
        refused++;
        EXPECT_EQ(j.error, 1) << why << ": " << j.warnings;
        EXPECT_TRUE(ends_with(j.warnings, refusal("C:\\PUB\\APP", OTHERS, fs::canonical(c).string() + "/pub/app")))
            << why << ": " << j.warnings;
    }
    EXPECT_GT(refused, 0) << "the twin never went before the walk came to the folder";
}
