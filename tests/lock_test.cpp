// Two jobs on one drive: the one that comes second stops at once with
// exit status 3 and a warning line, before it reads or writes anything, and the
// first one's work and log are whole; a drive is free again once its job
// has ended, however it ended.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "run.h"
#include "session.h"
#include "texts.h"
#include "tree.h"

using fixture::BANNER;
using fixture::dos_lines;
using fixture::Launch;
using fixture::make_tree;
using fixture::MARK;
using fixture::read_file;
using fixture::run_zornik;
using fixture::Running;
using fixture::TempDir;

namespace fs = std::filesystem;

namespace {

const std::string IN_USE = "zornik: drive C: is in use by another run; try again later\n";
// A job that another run keeps off its drive exits with status 3, its line
// on standard error its only text after the banner.
const int BUSY = 3;
const std::string REFUSED = "\nERROR: Destination file did not create.\n";

// A drive on which every job takes a while: /R has 3,000 unlisted files to
// delete, /M 30,000 recorded files to miss, /C 3,000 files to record.
void lay_drive(const std::string &root)
{
    std::vector<std::string> tree = {"CONFIG.SYS=keep", "KEEP/K.TXT=keep"};
    for (int d = 0; d < 10; d++)
        for (int f = 0; f < 300; f++)
            tree.push_back("TMP" + std::to_string(d) + "/F" + std::to_string(1000 + f) + ".TMP");
    make_tree(root, tree);
    std::vector<std::string> archive = {MARK, "C:\\\xFE",       "ZORNIK.LOG", "CONFIG.SYS", "ZORNIK._C_",
                                        MARK, "C:\\KEEP\\\xFE", "K.TXT",      MARK,         "C:\\GONE\\\xFE"};
    for (int f = 0; f < 30000; f++)
        archive.push_back("G" + std::to_string(10000 + f) + ".DAT");
    fixture::write_file(root + "/ZORNIK._C_", dos_lines(archive));
    fixture::write_file(root + "/ZORNIK.LOG", "earlier log\r\n");
}

// What a drive holds: its tree, its archive and its log.
struct State {
    std::vector<std::string> tree;
    std::string archive, log;
    bool operator==(const State &o) const { return tree == o.tree && archive == o.archive && log == o.log; }
};

State state_of(const std::string &root)
{
    return {fixture::list_tree(root), read_file(root + "/ZORNIK._C_"), read_file(root + "/ZORNIK.LOG")};
}

std::string shown(const State &s)
{
    return std::to_string(s.tree.size()) + " entries, an archive of " + std::to_string(s.archive.size()) +
           " bytes, a log of " + std::to_string(s.log.size()) + " bytes";
}

// The drive as each job leaves it when it runs alone.
const std::map<std::string, State> &alone()
{
    static const std::map<std::string, State> states = [] {
        std::map<std::string, State> m;
        for (const char *option : {"/C", "/R", "/M"}) {
            TempDir c;
            lay_drive(c.path());
            fixture::Result r = run_zornik({"C:", option}, {{'C', c.path()}});
            EXPECT_EQ(r.status, 0) << option << r.err;
            m[option] = state_of(c.path());
        }
        return m;
    }();
    return states;
}

struct Pairing {
    const char *first, *second;
};
const Pairing PAIRINGS[] = {{"/C", "/R"}, {"/R", "/C"}, {"/R", "/R"}, {"/R", "/M"}, {"/M", "/R"}};

}  // namespace

// The first job is held in the middle of its work while the second starts:
// the second stops with exit status 3 and changes nothing; the first then ends as
// it would have alone, its log and archive whole.
TEST(OneJobPerDrive, ASecondJobStopsWhileTheFirstRuns)
{
    for (const Pairing &p : PAIRINGS) {
        std::string why = std::string(p.first) + " runs, " + p.second + " comes";
        TempDir c;
        lay_drive(c.path());
        Running first({"C:", p.first}, {{'C', c.path()}}, true);
        ASSERT_TRUE(first.await("In process ..." + fixture::spin_on_terminal(20)))
            << why << ": the first job never got going";
        first.hold();
        const State held = state_of(c.path());
        fixture::Result second = run_zornik({"C:", p.second}, {{'C', c.path()}});
        EXPECT_EQ(second.status, BUSY) << why;
        EXPECT_EQ(second.out, BANNER) << why;
        EXPECT_EQ(second.err, IN_USE) << why;
        EXPECT_TRUE(state_of(c.path()) == held) << why << ": the second job changed the drive";
        first.go_on();
        fixture::Result r = first.finish();
        EXPECT_EQ(r.status, 0) << why << r.err;
        EXPECT_TRUE(r.out.find("created\n") != std::string::npos) << why;
        State after = state_of(c.path());
        EXPECT_TRUE(after == alone().at(p.first))
            << why << ": " << shown(after) << ", alone " << shown(alone().at(p.first));
    }
}

// Two jobs started together: when they meet, one runs and the other stops
// with exit status 3, and the drive ends as the one that ran leaves it alone.
TEST(OneJobPerDrive, TwoJobsStartedTogether)
{
    int met = 0, apart = 0;
    for (const Pairing &p : PAIRINGS) {
        for (int round = 0; round < 3; round++) {
            std::string why = std::string(p.first) + " and " + p.second + ", round " + std::to_string(round);
            TempDir c;
            lay_drive(c.path());
            fixture::Result a, b;
            {
                Running ra({"C:", p.first}, {{'C', c.path()}});
                Running rb({"C:", p.second}, {{'C', c.path()}});
                a = ra.finish();
                b = rb.finish();
            }
            if (a.status == 0 && b.status == 0) {
                apart++;  // the first had ended before the second began
                continue;
            }
            met++;
            bool first_ran = a.status == 0;
            const fixture::Result &stopped = first_ran ? b : a;
            EXPECT_EQ(stopped.status, BUSY) << why;
            EXPECT_EQ(stopped.out, BANNER) << why;
            EXPECT_EQ(stopped.err, IN_USE) << why;
            EXPECT_EQ((first_ran ? a : b).status, 0) << why;
            const State &want = alone().at(first_ran ? p.first : p.second);
            State after = state_of(c.path());
            EXPECT_TRUE(after == want) << why << ": " << shown(after) << ", alone " << shown(want);
        }
    }
    std::printf("%d pairs of jobs met on the drive, %d ran one after the other\n", met, apart);
    EXPECT_GT(met, 0) << "no two jobs ever ran at once";
}

// Another letter for the same folder is the same drive.
TEST(OneJobPerDrive, AnotherLetterForTheSameFolder)
{
    TempDir c, d;
    lay_drive(c.path());
    Running first({"C:", "/R"}, {{'C', c.path()}}, true);
    ASSERT_TRUE(first.await("In process ..." + fixture::spin_on_terminal(20)));
    first.hold();
    const State held = state_of(c.path());
    fixture::Result second = run_zornik({"E:", "/M"}, {{'C', d.path()}, {'D', d.path()}, {'E', c.path()}});
    EXPECT_EQ(second.status, BUSY);
    EXPECT_EQ(second.err, "zornik: drive E: is in use by another run; try again later\n");
    EXPECT_TRUE(state_of(c.path()) == held);
    first.go_on();
    EXPECT_EQ(first.finish().status, 0);
}

// The lock goes with the process: a job killed in the middle of its work
// leaves the drive free for the next.
TEST(OneJobPerDrive, AKilledJobLeavesTheDriveFree)
{
    TempDir c;
    lay_drive(c.path());
    {
        Running r({"C:", "/R"}, {{'C', c.path()}}, true);
        ASSERT_TRUE(r.await("In process ..." + fixture::spin_on_terminal(20)));
        r.hold();
    }  // killed
    fixture::Result next = run_zornik({"C:", "/R"}, {{'C', c.path()}});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(fixture::list_tree(c.path()), alone().at("/R").tree);
}

// Jobs one after another in one process, as the tests run them: the lock a
// job took stops no later job, in that process or in another.
TEST(OneJobPerDrive, LaterJobsOfOneProcess)
{
    TempDir c;
    make_tree(c.path(), {"A.TXT"});
    EXPECT_EQ(fixture::run_job(c.path(), "/C").error, -1);
    EXPECT_EQ(fixture::run_job(c.path(), "/R").error, -1);
    EXPECT_EQ(fixture::run_job(c.path(), "/M").error, -1);
    fixture::Result r = run_zornik({"C:", "/M"}, {{'C', c.path()}});
    EXPECT_EQ(r.status, 0) << "a drive that an in-process job had locked: " << r.err;
}

namespace {

const uid_t NOBODY = 65534;
const uid_t OTHER = 65533;  // a second unprivileged user, where nobody runs the job

// True when a child of this process can become uid (and the group of the
// same number).
bool can_become(uid_t uid)
{
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0 ? 0 : 1);
    int st = 0;
    return pid > 0 && ::waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// True when a child of this process can have mounts of its own.
bool can_bind()
{
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 0
                                                                                                                 : 1);
    int st = 0;
    return pid > 0 && ::waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Another user holding an exclusive flock on path for as long as the
// object lives: a child process that takes it and waits to be let go.
class Holder {
public:
    Holder(const std::string &path, uid_t uid)
    {
        int ready[2], release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0)
            return;
        const char *p = path.c_str();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            char ok = 0;
            if (::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0) {
                int fd = ::open(p, O_RDONLY | O_NONBLOCK);
                if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
                    ok = 1;
            }
            if (::write(ready[1], &ok, 1) == 1 && ::read(release[0], &ok, 1) < 0)
                ::_exit(1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        char ok = 0;
        holds_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
        ::close(ready[0]);
        release_ = release[1];
    }
    ~Holder()
    {
        ::close(release_);
        int st;
        if (pid_ > 0)
            ::waitpid(pid_, &st, 0);
    }
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;
    bool holds() const { return holds_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool holds_ = false;
};

// Everything at and below path becomes uid's (and the group of that number).
void give(const std::string &path, uid_t uid)
{
    EXPECT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
    if (!fs::is_directory(fs::symlink_status(path)))
        return;
    for (const auto &e : fs::recursive_directory_iterator(path)) {
        EXPECT_EQ(::lchown(e.path().c_str(), uid, uid), 0) << e.path();
    }
}

void make_dir(const std::string &path, mode_t mode, uid_t owner)
{
    ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
}

// The name of the lock file of the drive whose root is root.
std::string lock_name(const std::string &root)
{
    struct stat st;
    EXPECT_EQ(::stat(root.c_str(), &st), 0) << root;
    return "drive-" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino) + ".lock";
}

std::string replaced(std::string s, const std::string &key, const std::string &by)
{
    for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + by.size()))
        s.replace(at, key.size(), by);
    return s;
}

// What a file is, to tell that nothing changed it.
std::string file_state(const std::string &path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return "missing";
    return std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " + std::to_string(st.st_nlink) + " " +
           read_file(path);
}

}  // namespace

// Any user who may read a drive's root could hold a lock on the root itself
// and keep every job off the drive: the lock is elsewhere, and such a hold
// stops no job of root's or of the drive's owner.
TEST(LockedByOthers, AHoldOnTheRootStopsNoJob)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to hold the root as another user";
    if (!can_become(NOBODY) || !can_become(OTHER))
        GTEST_SKIP() << "root here cannot become other users (no CAP_SETUID)";
    struct Case {
        const char *why;
        bool job_as_nobody;
        uid_t attacker;
    } cases[] = {
        {"root's jobs, nobody holds the root", false, NOBODY},
        {"nobody's jobs on its own drive, another user holds the root", true, OTHER},
    };
    for (const Case &k : cases) {
        TempDir base;
        ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
        const std::string c = base / "c", tmp = base / "tmp";
        make_tree(base.path(), {"c/", "c/KEEP.TXT", "tmp/"});
        ASSERT_EQ(::chmod(tmp.c_str(), 01777), 0);
        ASSERT_EQ(::chmod(c.c_str(), 0755), 0);
        Launch how;
        how.as_nobody = k.job_as_nobody;
        how.env = {{"TMPDIR", tmp}, {"XDG_RUNTIME_DIR", ""}};
        if (k.job_as_nobody)
            give(c, NOBODY);
        Holder attacker(c, k.attacker);
        ASSERT_TRUE(attacker.holds()) << k.why;
        fixture::Result r = fixture::launch_job(c, "/C", how);
        EXPECT_EQ(r.status, 0) << k.why << ": " << r.err;
        fixture::write_file(c + "/JUNK.TMP", "junk");
        if (k.job_as_nobody)
            give(c + "/JUNK.TMP", NOBODY);
        r = fixture::launch_job(c, "/R", how);
        EXPECT_EQ(r.status, 0) << k.why << ": " << r.err;
        EXPECT_FALSE(fixture::exists(c + "/JUNK.TMP")) << k.why;
        r = fixture::launch_job(c, "/M", how);
        EXPECT_EQ(r.status, 0) << k.why << ": " << r.err;
    }
}

namespace {

// A lock folder as a test lays it out before a job: base is the row's own
// folder, which holds the drive (c), the temp folder (tmp, sticky and open
// to all as /tmp is), the user's runtime folder (xdg), a file of the job's
// user outside everything (OUTSIDE.TXT) and, for root, the folder bound
// over /run (run, root's alone as it is on the host, with run/lock in it,
// sticky and open to all).
struct Area {
    std::string base;
    std::string folder;  // the lock folder as the job names it
    std::string real;    // the same as the test reaches it
    std::string file;    // the lock file's name
    uid_t user;          // the job's
    std::string at(const std::string &rel) const { return base + "/" + rel; }
};

struct FolderCase {
    const char *why;
    void (*lay)(const Area &);
    bool runtime;  // XDG_RUNTIME_DIR names xdg, else it is unset
    int status;
    std::string err;                  // with {F} for the folder, {L} for the lock file
    std::vector<std::string> locked;  // where the lock files are after a job that ran, below base
    std::vector<std::string> never;   // below base, with {N} for the lock file's name: what the job never made
};

void nothing(const Area &) {}

// Runs each case's job on a fresh area: the lock is where the case says,
// or the job stops with the case's line before it reads or writes
// anything; OUTSIDE.TXT stays as it was.
void run_folder_cases(const std::vector<FolderCase> &cases, bool as_root)
{
    for (const FolderCase &k : cases) {
        TempDir t;
        Area a;
        a.base = t.path();
        a.user = as_root ? 0 : NOBODY;
        ASSERT_EQ(::chmod(a.base.c_str(), 0755), 0);
        make_tree(a.base, {"c/", "c/KEEP.TXT", "tmp/", "xdg/", "run/", "run/lock/", "OUTSIDE.TXT=outside"});
        ASSERT_EQ(::chmod(a.at("tmp").c_str(), 01777), 0);
        ASSERT_EQ(::chmod(a.at("run").c_str(), 0755), 0);
        ASSERT_EQ(::chmod(a.at("run/lock").c_str(), 01777), 0);
        ASSERT_EQ(::chmod(a.at("xdg").c_str(), 0700), 0);
        give(a.at("c"), a.user);
        give(a.at("xdg"), a.user);
        give(a.at("OUTSIDE.TXT"), a.user);
        a.folder = as_root ? "/run/zornik" : a.at("tmp/zornik-65534");
        a.real = as_root ? a.at("run/zornik") : a.folder;
        a.file = lock_name(a.at("c"));
        Launch how;
        how.as_nobody = !as_root;
        how.env = {{"TMPDIR", a.at("tmp")}, {"XDG_RUNTIME_DIR", k.runtime ? a.at("xdg") : ""}};
        if (as_root)
            how.binds = {{a.at("run"), "/run"}};
        k.lay(a);
        const std::string outside = file_state(a.at("OUTSIDE.TXT"));
        const std::vector<std::string> before = fixture::list_tree(a.at("c"));
        fixture::Result r = fixture::launch_job(a.at("c"), "/C", how);
        ASSERT_NE(r.status, 122) << k.why << ": the run's mounts could not be made";
        EXPECT_EQ(r.status, k.status) << k.why;
        EXPECT_EQ(r.err, replaced(replaced(k.err, "{L}", a.folder + "/" + a.file), "{F}", a.folder)) << k.why;
        if (k.status != 0) {
            EXPECT_EQ(r.out, BANNER + REFUSED) << k.why;
            EXPECT_EQ(fixture::list_tree(a.at("c")), before) << k.why;
        }
        for (const std::string &where : k.locked) {
            struct stat st;
            const std::string path = a.at(where) + "/" + a.file;
            ASSERT_EQ(::lstat(path.c_str(), &st), 0) << k.why << ": no lock file " << path;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << k.why << ": " << path;
            EXPECT_EQ(st.st_mode & 07777, 0600u) << k.why << ": " << path;
            EXPECT_EQ(st.st_uid, a.user) << k.why << ": " << path;
            ASSERT_EQ(::lstat(a.at(where).c_str(), &st), 0) << k.why;
            EXPECT_EQ(st.st_mode & 07777, 0700u) << k.why << ": " << where;
            EXPECT_EQ(st.st_uid, a.user) << k.why << ": " << where;
        }
        for (const std::string &gone : k.never)
            EXPECT_FALSE(fixture::exists(a.at(replaced(gone, "{N}", a.file)))) << k.why << ": " << gone << " was made";
        EXPECT_EQ(file_state(a.at("OUTSIDE.TXT")), outside) << k.why;
    }
}

const std::string NOT_OWN_FOLDER = "zornik: lock folder {F} is not a directory of this user's own; remove it";
const std::string NOT_OWN_FILE = "zornik: lock file {L} is not a file of this user's own; remove it\n";
const std::string OPEN_FOLDER = "zornik: lock folder {F} is open to other users; run chmod 700 {F}\n";
const std::string TEMP_OTHERWISE = ", or set TMPDIR to a folder of your own\n";

}  // namespace

// Root's lock folder is /run/zornik, where only root makes folders, not in
// /run/lock, where any user could take the name first: one that someone
// else made there all the same, or that others may write in, is
// refused, and nothing at the lock file's name is followed or used but a
// file of root's own. The test binds a folder of its own over /run for
// each job.
TEST(LockFolder, RootsIsRootsAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run root's jobs and to lay out another user's folder";
    if (!can_become(NOBODY))
        GTEST_SKIP() << "root here cannot become nobody (no CAP_SETUID)";
    if (!can_bind())
        GTEST_SKIP() << "cannot bind a folder over /run for a run here";
    run_folder_cases(
        {
            {"no lock folder yet: made 0700", nothing, false, 0, "", {"run/zornik"}, {}},
            {"another user took /run/lock/zornik first: no matter",
             [](const Area &a) { make_dir(a.at("run/lock/zornik"), 0700, NOBODY); },
             false,
             0,
             "",
             {"run/zornik"},
             {"run/lock/zornik/{N}"}},
            {"root's own folder from an earlier run",
             [](const Area &a) { make_dir(a.real, 0700, 0); },
             false,
             0,
             "",
             {"run/zornik"},
             {}},
            {"nobody's folder open to all, a link at the lock file's name to a path outside",
             [](const Area &a) {
                 make_dir(a.real, 0777, NOBODY);
                 ASSERT_EQ(::symlink(a.at("MADE.TXT").c_str(), (a.real + "/" + a.file).c_str()), 0);
             },
             false,
             1,
             NOT_OWN_FOLDER + "\n",
             {},
             {"MADE.TXT"}},
            {"nobody's folder closed to others",
             [](const Area &a) { make_dir(a.real, 0700, NOBODY); },
             false,
             1,
             NOT_OWN_FOLDER + "\n",
             {},
             {}},
            {"a link to a folder of root's own",
             [](const Area &a) {
                 make_dir(a.at("elsewhere"), 0700, 0);
                 ASSERT_EQ(::symlink(a.at("elsewhere").c_str(), a.real.c_str()), 0);
             },
             false,
             1,
             NOT_OWN_FOLDER + "\n",
             {},
             {"elsewhere/{N}"}},
            {"a file",
             [](const Area &a) { fixture::write_file(a.real, "x"); },
             false,
             1,
             NOT_OWN_FOLDER + "\n",
             {},
             {}},
            {"root's own folder, open to others",
             [](const Area &a) { make_dir(a.real, 0755, 0); },
             false,
             1,
             OPEN_FOLDER,
             {},
             {}},
            {"a link at the lock file's name to a path outside",
             [](const Area &a) {
                 make_dir(a.real, 0700, 0);
                 ASSERT_EQ(::symlink(a.at("MADE.TXT").c_str(), (a.real + "/" + a.file).c_str()), 0);
             },
             false,
             1,
             NOT_OWN_FILE,
             {},
             {"MADE.TXT"}},
            {"a hard link at the lock file's name to a file outside",
             [](const Area &a) {
                 make_dir(a.real, 0700, 0);
                 ASSERT_EQ(::link(a.at("OUTSIDE.TXT").c_str(), (a.real + "/" + a.file).c_str()), 0);
             },
             false,
             1,
             NOT_OWN_FILE,
             {},
             {}},
            {"a FIFO at the lock file's name",
             [](const Area &a) {
                 make_dir(a.real, 0700, 0);
                 ASSERT_EQ(::mkfifo((a.real + "/" + a.file).c_str(), 0600), 0);
             },
             false,
             1,
             NOT_OWN_FILE,
             {},
             {}},
        },
        true);
}

// A file of another user's at the lock file's name, which that user holds
// (opened while the folder was still open to others): the job does not
// take it for another run's lock, and says what to remove.
TEST(LockFolder, AnotherUsersFileIsNoLock)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run root's jobs and to lay out another user's file";
    if (!can_become(NOBODY))
        GTEST_SKIP() << "root here cannot become nobody (no CAP_SETUID)";
    if (!can_bind())
        GTEST_SKIP() << "cannot bind a folder over /run for a run here";
    TempDir t;
    ASSERT_EQ(::chmod(t.path().c_str(), 0755), 0);
    make_tree(t.path(), {"c/", "c/KEEP.TXT", "run/", "run/zornik/"});
    const std::string folder = t / "run/zornik", file = folder + "/" + lock_name(t / "c");
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    fixture::write_file(file, "");
    give(file, NOBODY);
    Holder attacker(file, NOBODY);
    ASSERT_TRUE(attacker.holds());
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    Launch how;
    how.binds = {{t / "run", "/run"}};
    fixture::Result r = fixture::launch_job(t / "c", "/C", how);
    ASSERT_NE(r.status, 122) << "the run's mounts could not be made";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, replaced(NOT_OWN_FILE, "{L}", "/run/zornik/" + lock_name(t / "c")));
    EXPECT_FALSE(fixture::exists(t / "c/ZORNIK._C_"));
}

// Where /run is not root's alone, root's lock goes in a folder of root's
// own in the temp folder.
TEST(LockFolder, WithoutARunOfRootsAloneRootsGoesInTheTempFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run a job as root without a /run of its own";
    if (!can_bind())
        GTEST_SKIP() << "cannot hide /run for a run here";
    TempDir t;
    make_tree(t.path(), {"c/", "c/KEEP.TXT", "run/", "tmp/"});
    ASSERT_EQ(::chmod((t / "tmp").c_str(), 01777), 0);
    ASSERT_EQ(::chmod((t / "run").c_str(), 01777), 0);
    Launch how;
    how.binds = {{t / "run", "/run"}};
    how.env = {{"TMPDIR", t / "tmp"}};
    fixture::Result r = fixture::launch_job(t / "c", "/C", how);
    ASSERT_NE(r.status, 122) << "the run's mounts could not be made";
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(::lstat((t / "tmp/zornik-0/" + lock_name(t / "c")).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// Another user's lock folder is in the temp folder, where anyone may take
// its name first, and in the user's runtime folder where XDG_RUNTIME_DIR
// names one (a directory of the user's alone, no link): a job locks in
// each of them it can use, and refuses to run when it can use none.
TEST(LockFolder, AnotherUsersIsTheirsAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the job as nobody and to lay out other users' folders";
    if (!can_become(NOBODY))
        GTEST_SKIP() << "root here cannot become nobody (no CAP_SETUID)";
    run_folder_cases(
        {
            {"no runtime folder: a folder of its own made in the temp folder",
             nothing,
             false,
             0,
             "",
             {"tmp/zornik-65534"},
             {}},
            {"a runtime folder: locked there and in the temp folder",
             nothing,
             true,
             0,
             "",
             {"xdg/zornik", "tmp/zornik-65534"},
             {}},
            {"the temp folder's name taken by another user, a link in it to a path outside; no runtime folder",
             [](const Area &a) {
                 make_dir(a.real, 0777, OTHER);
                 ASSERT_EQ(::symlink(a.at("MADE.TXT").c_str(), (a.real + "/" + a.file).c_str()), 0);
             },
             false,
             1,
             NOT_OWN_FOLDER + TEMP_OTHERWISE,
             {},
             {"MADE.TXT"}},
            {"the same with a runtime folder: the job locks there",
             [](const Area &a) {
                 make_dir(a.real, 0777, OTHER);
                 ASSERT_EQ(::symlink(a.at("MADE.TXT").c_str(), (a.real + "/" + a.file).c_str()), 0);
             },
             true,
             0,
             "",
             {"xdg/zornik"},
             {"MADE.TXT"}},
            {"its own temp folder, open to others",
             [](const Area &a) { make_dir(a.real, 0777, NOBODY); },
             false,
             1,
             OPEN_FOLDER,
             {},
             {}},
            {"a runtime folder of another user's is not used",
             [](const Area &a) { ASSERT_EQ(::chown(a.at("xdg").c_str(), OTHER, OTHER), 0); },
             true,
             0,
             "",
             {"tmp/zornik-65534"},
             {"xdg/zornik"}},
            {"a runtime folder open to others is not used",
             [](const Area &a) { ASSERT_EQ(::chmod(a.at("xdg").c_str(), 0755), 0); },
             true,
             0,
             "",
             {"tmp/zornik-65534"},
             {"xdg/zornik"}},
            {"a runtime folder named through a link is not used",
             [](const Area &a) {
                 ASSERT_EQ(::rename(a.at("xdg").c_str(), a.at("xdg-real").c_str()), 0);
                 ASSERT_EQ(::symlink(a.at("xdg-real").c_str(), a.at("xdg").c_str()), 0);
             },
             true,
             0,
             "",
             {"tmp/zornik-65534"},
             {"xdg-real/zornik"}},
        },
        false);
}

// Two jobs of one user other than root on one drive exclude each other
// whether each was started with a runtime folder or without one (from a
// shell and from a crontab): both lock in the user's temp folder.
TEST(OneJobPerDrive, JobsOfAnotherUserMeetWhereverTheyStart)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the jobs as nobody";
    if (!can_become(NOBODY))
        GTEST_SKIP() << "root here cannot become nobody (no CAP_SETUID)";
    struct Case {
        const char *why;
        bool first_runtime, second_runtime;
    } cases[] = {
        {"both with the runtime folder", true, true},
        {"the first with it, the second without", true, false},
        {"the first without it, the second with", false, true},
        {"both without", false, false},
    };
    for (const Case &k : cases) {
        TempDir t;
        ASSERT_EQ(::chmod(t.path().c_str(), 0755), 0);
        make_tree(t.path(), {"c/", "tmp/", "xdg/"});
        const std::string c = t / "c";
        lay_drive(c);
        give(c, NOBODY);
        give(t / "xdg", NOBODY);
        ASSERT_EQ(::chmod((t / "tmp").c_str(), 01777), 0);
        ASSERT_EQ(::chmod((t / "xdg").c_str(), 0700), 0);
        auto as_nobody = [&](bool runtime, bool tty) {
            Launch how;
            how.as_nobody = true;
            how.tty = tty;
            how.env = {{"TMPDIR", t / "tmp"}, {"XDG_RUNTIME_DIR", runtime ? t / "xdg" : ""}};
            return how;
        };
        Running first({"C:", "/R"}, {{'C', c}}, as_nobody(k.first_runtime, true));
        ASSERT_TRUE(first.await("In process ..." + fixture::spin_on_terminal(20)))
            << k.why << ": the first job never got going";
        first.hold();
        const State held = state_of(c);
        fixture::Result second = fixture::launch_zornik({"C:", "/M"}, {{'C', c}}, as_nobody(k.second_runtime, false));
        EXPECT_EQ(second.status, BUSY) << k.why;
        EXPECT_EQ(second.err, IN_USE) << k.why;
        EXPECT_TRUE(state_of(c) == held) << k.why << ": the second job changed the drive";
        first.go_on();
        fixture::Result r = first.finish();
        EXPECT_EQ(r.status, 0) << k.why << r.err;
        EXPECT_EQ(fixture::list_tree(c), alone().at("/R").tree) << k.why;
    }
}

namespace {

// A drive C: with its archive, and in its folder the archives that other
// letters would keep there (ZORNIK._D_ in C:'s own folder, in SUB and in
// A/B), which C:'s /R would delete as not recorded.
void lay_letters(const std::string &base)
{
    make_tree(base,
              {"c/", "c/KEEP.TXT", "c/SUB/", "c/SUB/S.TXT", "c/A/", "c/A/B/", "d/", "data/", "data2/", "link -> c"});
    fixture::Result r = run_zornik({"C:", "/C"}, {{'C', base + "/c"}});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *other : {"c/ZORNIK._D_", "c/SUB/ZORNIK._D_", "c/A/B/ZORNIK._D_", "d/ZORNIK._D_"})
        fixture::write_file(base + "/" + other, "another drive's archive");
}

const std::string SAME_C_D = "zornik: drives C: and D: map the same folder; map each folder to one letter only\n";
const std::string D_IN_C = "zornik: drive D: lies inside drive C:; map no drive inside another\n";

}  // namespace

// Letters that map one folder, or folders one inside another, are two
// drives that share entries under two locks, where a job on one deletes
// the other's archive and log: the job stops with error 1 and a line that
// names both letters, before it reads or writes anything. Folders side by
// side, or with names that only begin alike, are apart; so is a letter
// whose variable names no directory, and C: as the working directory for
// a job on another letter.
TEST(DriveLetters, OneFolderForTwoLettersIsRefused)
{
    struct Case {
        const char *why;
        std::map<char, std::string> drives;  // folders below the base
        const char *start;                   // the folder the run starts in, below the base; 0: a fresh one
        std::vector<std::string> args;
        int status;
        std::string err;  // with {B} for the base
    } cases[] = {
        {"C: and D: on one folder, C:'s /R", {{'C', "c"}, {'D', "c"}}, nullptr, {"C:", "/R"}, 1, SAME_C_D},
        {"C: and D: on one folder, D:'s /R", {{'C', "c"}, {'D', "c"}}, nullptr, {"D:", "/R"}, 1, SAME_C_D},
        {"D: on C:'s folder through a link", {{'C', "c"}, {'D', "link"}}, nullptr, {"C:", "/R"}, 1, SAME_C_D},
        {"A: on C:'s folder",
         {{'A', "c"}, {'C', "c"}},
         nullptr,
         {"C:", "/R"},
         1,
         "zornik: drives A: and C: map the same folder; map each folder to one letter only\n"},
        {"D: inside C:, C:'s /R", {{'C', "c"}, {'D', "c/SUB"}}, nullptr, {"C:", "/R"}, 1, D_IN_C},
        {"D: inside C:, D:'s /C", {{'C', "c"}, {'D', "c/SUB"}}, nullptr, {"D:", "/C"}, 1, D_IN_C},
        {"D: two levels inside C:", {{'C', "c"}, {'D', "c/A/B"}}, nullptr, {"C:", "/R"}, 1, D_IN_C},
        {"C: inside E:",
         {{'C', "c/SUB"}, {'E', "c"}},
         nullptr,
         {"C:", "/R"},
         1,
         "zornik: drive C: lies inside drive E:; map no drive inside another\n"},
        {"C: as the working directory, around D:, C:'s /R", {{'D', "c/SUB"}}, "c", {"C:", "/R"}, 1, D_IN_C},
        {"C: as the working directory, around D:, D:'s /M", {{'D', "c/SUB"}}, "c", {"D:", "/M"}, 0, ""},
        {"folders side by side", {{'C', "c"}, {'D', "d"}}, nullptr, {"C:", "/M"}, 0, ""},
        {"names that begin alike", {{'C', "data"}, {'D', "data2"}}, nullptr, {"C:", "/C"}, 0, ""},
        {"a letter whose variable names no directory",
         {{'C', "c"}, {'D', "c/NOWHERE"}},
         nullptr,
         {"C:", "/M"},
         0,
         "zornik: ZORNIK_DRIVE_D does not name a directory: \"{B}/c/NOWHERE\"; drive D: is absent\n"},
    };
    for (const Case &k : cases) {
        TempDir base;
        lay_letters(base.path());
        fixture::write_file(base / "c/SUB/ZORNIK._D_", dos_lines({MARK, "D:\\\xFE", "S.TXT", "ZORNIK._D_"}));
        std::map<char, std::string> drives;
        for (const auto &d : k.drives)
            drives[d.first] = base / d.second;
        const std::vector<std::string> before = fixture::list_tree(base.path());
        fixture::Result r = run_zornik(k.args, drives, {}, k.start ? base / k.start : "");
        EXPECT_EQ(r.status, k.status) << k.why;
        EXPECT_EQ(r.err, replaced(k.err, "{B}", base.path())) << k.why;
        if (k.status != 0) {
            EXPECT_EQ(r.out, BANNER + REFUSED) << k.why;
            EXPECT_EQ(fixture::list_tree(base.path()), before) << k.why << ": the job changed a drive";
        }
        for (const char *other : {"c/ZORNIK._D_", "c/SUB/ZORNIK._D_", "c/A/B/ZORNIK._D_", "d/ZORNIK._D_"})
            EXPECT_TRUE(fixture::exists(base / other)) << k.why << ": " << other << " went";
    }
}

// Mounts: a file system mounted inside C: is not part of C: (no job of C:'s
// enters it), so a letter for it is apart; a bind mount of C:'s folder is
// that folder. The mounts are the run's own.
TEST(DriveLetters, MountsAreToldByWhatTheyHold)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to mount folders for a run";
    if (!can_bind())
        GTEST_SKIP() << "cannot mount folders for a run here";
    struct Case {
        const char *why;
        std::pair<std::string, std::string> bind;  // below the base
        char other;
        std::string folder;  // the other letter's, below the base
        int status;
        std::string err;
    } cases[] = {
        {"D: on a mount inside C:", {"d", "c/SUB"}, 'D', "c/SUB", 0, ""},
        {"D: on a bind mount of C:'s folder", {"c", "data"}, 'D', "data", 1, SAME_C_D},
        {"E: inside C:, through a bind mount of C:'s folder",
         {"c", "data"},
         'E',
         "data/A",
         1,
         "zornik: drive E: lies inside drive C:; map no drive inside another\n"},
    };
    for (const Case &k : cases) {
        TempDir base;
        lay_letters(base.path());
        const std::vector<std::string> before = fixture::list_tree(base.path());
        Launch how;
        how.binds = {{base / k.bind.first, base / k.bind.second}};
        fixture::Result r = fixture::launch_zornik({"C:", "/R"}, {{'C', base / "c"}, {k.other, base / k.folder}}, how);
        ASSERT_NE(r.status, 122) << k.why << ": the run's mounts could not be made";
        EXPECT_EQ(r.status, k.status) << k.why;
        EXPECT_EQ(r.err, k.err) << k.why;
        if (k.status != 0) {
            EXPECT_EQ(fixture::list_tree(base.path()), before) << k.why << ": the job changed a drive";
        }
        EXPECT_TRUE(fixture::exists(base / "d/ZORNIK._D_")) << k.why;
        EXPECT_TRUE(fixture::exists(base / "c/SUB/ZORNIK._D_")) << k.why;
    }
}
