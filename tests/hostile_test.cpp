// The Linux drive layer against a hostile local user and a careless root:
// entries swapped for links while they are changed, directories moved out
// of the drive, mounts inside it, hard links to files outside, closed
// standard descriptors, a low descriptor limit, a console that blocks, and
// entries that go by themselves.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/disk.h"
#include "platform/linux/host.h"
#include "platform/linux/testing.h"
#include "run.h"
#include "session.h"
#include "texts.h"
#include "tree.h"

using fixture::dos_lines;
using fixture::FILE_GONE;
using fixture::HEADER;
using fixture::launch_job;
using fixture::launch_zornik;
using fixture::Launch;
using fixture::list_tree;
using fixture::make_tree;
using fixture::MARK;
using fixture::MISS_FILE;
using fixture::read_file;
using fixture::TempDir;

namespace fs = std::filesystem;

// Started without some of its standard descriptors, every job writes the
// same archive and log as with all three: nothing of the drive is opened on
// a standard descriptor, so neither console text nor warnings go into it.
TEST(ClosedDescriptors, JobsWriteWhatTheyWriteWithAllThree)
{
    struct Outputs {
        std::string archive, maint_log, twins_log, look_log;
        std::vector<std::string> after;
    };
    // /C and /R on a drive without subdirectories, where the archive is the
    // first file opened, and with enough entries that the console's buffer
    // is written out while the archive is open; /R and /M where a listed
    // directory has gained twins, so that a warning comes while the log is
    // open.
    TempDir flat;
    std::vector<std::string> files = {"ZORNIK.LOG"};  // as every /R leaves it
    for (int f = 0; f < 23000; f++)
        files.push_back("F" + std::to_string(f) + ".TXT");
    make_tree(flat.path(), files);
    auto jobs = [&flat](int closed) {
        Launch how;
        how.closed = closed;
        std::string why = "closed " + std::to_string(closed);
        Outputs o;
        EXPECT_EQ(launch_job(flat.path(), "/C", how).status, 0) << why;
        o.archive = read_file(flat / "ZORNIK._C_");
        make_tree(flat.path(), {"NEW.TMP"});
        EXPECT_EQ(launch_job(flat.path(), "/R", how).status, 0) << why;
        o.maint_log = read_file(flat / "ZORNIK.LOG");
        for (const auto &e : fs::directory_iterator(flat.path()))
            o.after.push_back(e.path().filename());
        std::sort(o.after.begin(), o.after.end());
        TempDir nested;
        make_tree(nested.path(), {"A.TXT", "W/X.TXT"});
        EXPECT_EQ(launch_job(nested.path(), "/C").status, 0) << why;
        make_tree(nested.path(), {"W/x.txt", "W/JUNK.TMP"});
        EXPECT_EQ(launch_job(nested.path(), "/R", how).status, 1) << why;
        o.twins_log = read_file(nested / "ZORNIK.LOG");
        ::unlink((nested / "A.TXT").c_str());
        EXPECT_EQ(launch_job(nested.path(), "/M", how).status, 0) << why;
        o.look_log = read_file(nested / "ZORNIK.LOG");
        return o;
    };
    const Outputs want = jobs(0);
    ASSERT_EQ(want.twins_log, HEADER + dos_lines({FILE_GONE + "C:\\W\\JUNK.TMP", "[EOF]"}));
    ASSERT_EQ(want.look_log, HEADER + dos_lines({MISS_FILE + "C:\\A.TXT", "[EOF]"}));
    for (int closed : {1 | 2, 2, 4, 1 | 4, 2 | 4, 1 | 2 | 4}) {
        Outputs got = jobs(closed);
        std::string why = "closed " + std::to_string(closed);
        EXPECT_EQ(got.archive, want.archive) << why;
        EXPECT_EQ(got.maint_log, want.maint_log) << why;
        EXPECT_EQ(got.after, want.after) << why;
        EXPECT_EQ(got.twins_log, want.twins_log) << why;
        EXPECT_EQ(got.look_log, want.look_log) << why;
    }
}

namespace {

// Mount points made by a test, undone when it ends however it ends.
struct Mounts {
    std::vector<std::string> points;
    bool add(const char *source, const std::string &target, const char *type, unsigned long flags,
             const char *options = nullptr)
    {
        if (::mount(source, target.c_str(), type, flags, options) != 0)
            return false;
        points.push_back(target);
        return true;
    }
    ~Mounts()
    {
        for (auto p = points.rbegin(); p != points.rend(); ++p)
            ::umount2(p->c_str(), MNT_DETACH);
    }
};

mode_t mode_of(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace

// A file system mounted inside a drive, or a bind mount over one of its
// directories or files (from the same file system too), is not part of the
// drive: searches do not list it, lookups do not find it, and nothing on it
// is entered, changed or deleted.
TEST(Mounts, AreNotPartOfTheDrive)
{
    TempDir base;
    const std::string c = base / "drive", source = base / "source", outside = base / "outside.txt";
    make_tree(c, {"KEEP.TXT", "L/", "SUB/S.TXT"});
    make_tree(source, {"S.TXT=source"});
    fixture::write_file(outside, "outside");
    ::chmod(outside.c_str(), 0444);
    ASSERT_EQ(launch_job(c, "/C").status, 0);
    const std::string archive = read_file(c + "/ZORNIK._C_");
    make_tree(c, {"A.TMP", "M/", "F.TMP", "SUB/G.TMP [ro]"});

    Mounts mounts;
    if (!mounts.add("zornik-test", c + "/M", "tmpfs", 0, "size=64k"))
        GTEST_SKIP() << "cannot mount here (needs privileges)";
    make_tree(c, {"M/ON.TMP=tmpfs"});
    ASSERT_TRUE(mounts.add(source.c_str(), c + "/L", nullptr, MS_BIND));           // a listed directory
    ASSERT_TRUE(mounts.add(outside.c_str(), c + "/F.TMP", nullptr, MS_BIND));      // an unlisted file
    ASSERT_TRUE(mounts.add(outside.c_str(), c + "/SUB/G.TMP", nullptr, MS_BIND));  // and a read-only one

    fixture::Result r = launch_job(c, "/M");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(c + "/ZORNIK.LOG"), HEADER + dos_lines({fixture::MISS_DIR + "C:\\L", "[EOF]"}));

    r = launch_job(c, "/R");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(c + "/ZORNIK.LOG"), HEADER + dos_lines({FILE_GONE + "C:\\A.TMP", "[EOF]"}));
    EXPECT_EQ(read_file(c + "/M/ON.TMP"), "tmpfs");
    EXPECT_EQ(read_file(c + "/L/S.TXT"), "source");
    EXPECT_EQ(read_file(source + "/S.TXT"), "source");
    EXPECT_EQ(read_file(outside), "outside");
    EXPECT_EQ(mode_of(outside), 0444u) << "the file under the mount was made writable";

    r = launch_job(c, "/C");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(c + "/ZORNIK._C_"), dos_lines({MARK, "C:\\\xFE", "ZORNIK.LOG", "KEEP.TXT", "ZORNIK.LOG",
                                                       "ZORNIK._C_", MARK, "C:\\SUB\\\xFE", "S.TXT"}));
    EXPECT_NE(archive, read_file(c + "/ZORNIK._C_"));
}

// The threads that read ahead stay on the drive's file system: with them
// at work, /C reads no directory of a file system mounted inside the drive
// nor one bound over a directory of it (its access time tells), and
// records what it records without them.
TEST(Mounts, ListingsReadAheadStayOnTheDrive)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to mount";
    TempDir base;
    const std::string c = base / "drive", source = base / "source";
    make_tree(c, {"KEEP.TXT", "A/B/F.TXT", "A/G.TXT", "M/", "L/", "Z/H.TXT"});
    make_tree(source, {"S/T.TXT", "U.TXT"});
    Mounts mounts;
    if (!mounts.add("zornik-test", c + "/M", "tmpfs", 0, "size=64k"))
        GTEST_SKIP() << "cannot mount here (needs privileges)";
    make_tree(c, {"M/N/ON.TMP", "M/P.TMP"});
    ASSERT_TRUE(mounts.add(source.c_str(), c + "/L", nullptr, MS_BIND));
    fixture::let_age();
    auto read_at = [](const std::string &dir) {
        struct stat st;
        return ::stat(dir.c_str(), &st) == 0 ? st.st_atim.tv_sec * 1000000000LL + st.st_atim.tv_nsec : -1LL;
    };
    const std::vector<std::string> outside = {c + "/M", c + "/M/N", source, source + "/S"};
    std::vector<long long> before;
    for (const std::string &d : outside)
        before.push_back(read_at(d));
    std::string alone;
    {
        fixture::InProcess how;
        how.read_ahead = 0;
        ASSERT_EQ(fixture::run_job(c, "/C", how).error, -1);
        alone = read_file(c + "/ZORNIK._C_");
    }
    fixture::InProcess ahead;
    ahead.read_ahead = 1;
    ahead.every_call = true;  // the threads read all they may before each step
    ahead.change = [] { dos::host::read_ahead_settle(); };
    long served = dos::host::read_ahead_served();
    ASSERT_EQ(fixture::run_job(c, "/C", ahead).error, -1);
    EXPECT_GT(dos::host::read_ahead_served(), served) << "nothing read ahead served the walk";
    EXPECT_EQ(read_file(c + "/ZORNIK._C_"), alone);
    for (size_t i = 0; i < outside.size(); i++)
        EXPECT_EQ(read_at(outside[i]), before[i]) << outside[i] << " was read";
}

// A file system mounted inside the drive while /R runs, after the mount
// table was read, laid out so that a folder of it has the inode number of
// a listed folder of the drive (two tmpfs number their inodes alike): no
// listing the threads read of it serves the walk, which deletes the junk
// in the listed folder as it would without them.
TEST(Mounts, AFileSystemMountedDuringARunLendsTheWalkNoListing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to mount";
    TempDir base;
    const std::string c = base / "drive";
    ASSERT_EQ(::mkdir(c.c_str(), 0755), 0);
    Mounts mounts;
    if (!mounts.add("zornik-test", c, "tmpfs", 0, "size=1m"))
        GTEST_SKIP() << "cannot mount here (needs privileges)";
    std::vector<std::string> tree;
    for (int i = 0; i < 100; i++) {
        char n[16];
        std::snprintf(n, sizeof n, "A%03d/", i);
        tree.push_back(n);
    }
    tree.push_back("USER/REAL.TXT");
    make_tree(c, tree);
    {
        fixture::InProcess alone;
        alone.read_ahead = 0;
        ASSERT_EQ(fixture::run_job(c, "/C", alone).error, -1);
    }
    make_tree(c, {"MNT/", "USER/NEW.TMP"});
    struct stat user;
    ASSERT_EQ(::stat((c + "/USER").c_str(), &user), 0);
    fixture::let_age();
    bool mounted = false;
    fixture::InProcess how;
    how.read_ahead = 1;
    how.every_call = true;
    how.change = [&] {
        dos::host::read_ahead_settle();
        if (mounted || dos::host::dir_cached(2, "A002") == nullptr)
            return;
        mounted = true;
        const std::string m = c + "/MNT";
        ASSERT_TRUE(mounts.add("zornik-test", m, "tmpfs", 0, "size=1m"));
        for (unsigned long i = 2; i < (unsigned long)user.st_ino; i++)
            fixture::write_file(m + "/F" + std::to_string(i), "");
        make_tree(m, {"USER/GHOST.TMP"});
        struct stat twin;
        ASSERT_EQ(::stat((m + "/USER").c_str(), &twin), 0);
        ASSERT_EQ(twin.st_ino, user.st_ino) << "the mounted folder did not get the inode number";
    };
    fixture::Job j = fixture::run_job(c, "/R", how);
    ASSERT_TRUE(mounted);
    EXPECT_EQ(j.error, -1) << j.warnings;
    EXPECT_FALSE(fixture::exists(c + "/USER/NEW.TMP")) << read_file(c + "/ZORNIK.LOG");
    EXPECT_TRUE(fixture::exists(c + "/USER/REAL.TXT"));
    EXPECT_TRUE(fixture::exists(c + "/MNT/USER/GHOST.TMP"));
}

// A bind mount over a recorded file: /M reports the file missing, as /C
// would not record it and /R does not see it. The same where the drive's
// path holds characters that the kernel's table of mounts escapes, and
// where that table cannot be read (/proc hidden in a mount namespace of a
// child process).
TEST(Mounts, ARecordedFileUnderABindMountIsMissing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to mount";
    struct Case {
        const char *drive;  // the drive's folder
        bool hide_proc;
    } cases[] = {{"drive", false}, {"a drive\twith\\escapes\nin it", false}, {"drive", true}};
    for (const Case &k : cases) {
        std::string why = std::string(k.drive) + (k.hide_proc ? ", without /proc" : "");
        TempDir base;
        const std::string c = base / k.drive, outside = base / "outside.txt";
        make_tree(c, {"BOUND.TXT=bound", "KEEP.TXT"});
        fixture::write_file(outside, "outside");
        ASSERT_EQ(launch_job(c, "/C").status, 0) << why;
        const std::string recorded = read_file(c + "/ZORNIK._C_");
        ASSERT_NE(recorded.find("BOUND.TXT"), std::string::npos) << why;
        Mounts mounts;
        if (!mounts.add(outside.c_str(), c + "/BOUND.TXT", nullptr, MS_BIND))
            GTEST_SKIP() << "cannot mount here";
        const std::string missing = HEADER + dos_lines({MISS_FILE + "C:\\BOUND.TXT", "[EOF]"});
        if (k.hide_proc) {
            pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    ::mount("zornik-test", "/proc", "tmpfs", 0, "size=16k") != 0)
                    ::_exit(77);
                fixture::Job j = fixture::run_job(c, "/M");
                ::_exit(j.error == -1 && read_file(c + "/ZORNIK.LOG") == missing ? 0 : 1);
            }
            int st = 0;
            ASSERT_EQ(::waitpid(pid, &st, 0), pid);
            ASSERT_TRUE(WIFEXITED(st)) << why << ": " << st;
            if (WEXITSTATUS(st) == 77)
                GTEST_SKIP() << "cannot hide /proc here";
            EXPECT_EQ(WEXITSTATUS(st), 0) << why << ": /M did not log the file missing";
            continue;
        }
        fixture::Result r = launch_job(c, "/M");
        EXPECT_EQ(r.status, 0) << why << r.err;
        EXPECT_EQ(read_file(c + "/ZORNIK.LOG"), missing) << why;
        r = launch_job(c, "/R");
        EXPECT_EQ(r.status, 0) << why << r.err;
        EXPECT_EQ(read_file(c + "/ZORNIK.LOG"), HEADER + dos_lines({"[EOF]"})) << why;
        r = launch_job(c, "/C");
        EXPECT_EQ(r.status, 0) << why << r.err;
        EXPECT_EQ(read_file(c + "/ZORNIK._C_").find("BOUND.TXT"), std::string::npos) << why;
        EXPECT_EQ(read_file(c + "/BOUND.TXT"), "outside") << why;
    }
}

// A file mounted over after the run has read the mount table: the walk's
// search lists it as it takes no status, and /R catches it where it
// matters. An unlisted file so mounted is left (its status at the deletion
// tells another mount); one inside an unlisted directory refuses its
// deletion (EBUSY), which leaves it and its directory, with a line.
TEST(Mounts, AFileMountedOverDuringTheRunIsNotDeleted)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to mount";
    TempDir base;
    const std::string c = base / "drive", outside = base / "outside.txt";
    make_tree(c, {"KEEP.TXT", "F.TMP", "JUNK/IN.TMP", "JUNK/OUT.TMP"});
    fixture::write_file(outside, "outside");
    fixture::write_file(c + "/ZORNIK._C_", dos_lines({MARK, "C:\\\xFE", "ZORNIK.LOG", "KEEP.TXT", "ZORNIK._C_"}));
    fixture::Session s;
    s.map('C', c);
    dos::ffblk b = {};
    ASSERT_EQ(dos::findfirst("C:\\*.*", &b, 0x16), 0);  // the drive's first search reads the table
    Mounts mounts;
    if (!mounts.add(outside.c_str(), c + "/F.TMP", nullptr, MS_BIND))
        GTEST_SKIP() << "cannot mount here";
    ASSERT_TRUE(mounts.add(outside.c_str(), c + "/JUNK/IN.TMP", nullptr, MS_BIND));
    EXPECT_EQ(s.run("/R"), 2) << s.warnings;  // one entry stayed
    EXPECT_NE(s.warnings.find("C:\\JUNK\\IN.TMP"), std::string::npos) << s.warnings;
    EXPECT_EQ(read_file(c + "/ZORNIK.LOG"), HEADER + dos_lines({FILE_GONE + "C:\\JUNK\\OUT.TMP", "[EOF]"}));
    EXPECT_EQ(read_file(outside), "outside");
    EXPECT_EQ(read_file(c + "/F.TMP"), "outside");
    EXPECT_TRUE(fixture::exists(c + "/JUNK"));
}

// Another user swaps a read-only file of a listed directory for a link to a
// file outside, again and again, while the layer makes it writable: the
// file outside never changes mode.
TEST(Links, MakingWritableNeverActsThroughALinkSwappedIn)
{
    TempDir base;
    const std::string c = base / "drive", outside = base / "outside";
    make_tree(c, {"RO.TXT=inside", "LNK -> " + outside});
    fixture::write_file(outside, "outside");
    ::chmod(outside.c_str(), 0600);
    int inside = ::open((c + "/RO.TXT").c_str(), O_RDONLY);
    ASSERT_GE(inside, 0);
    fixture::Session s;
    s.map('C', c);
    std::atomic<bool> done(false);
    std::thread swapper([&] {
        while (!done)
            ::renameat2(AT_FDCWD, (c + "/RO.TXT").c_str(), AT_FDCWD, (c + "/LNK").c_str(), RENAME_EXCHANGE);
    });
    int changed = 0, tries = 0, made = 0;
    for (; tries < 20000 && changed == 0; tries++) {
        ::fchmod(inside, 06555);  // read-only again, with bits that must not travel
        made += dos::chmod("C:\\RO.TXT", dos::WRITE_PERMISSION) == 0;
        changed = mode_of(outside) != 0600;
    }
    done = true;
    swapper.join();
    ::close(inside);
    EXPECT_EQ(changed, 0) << "after " << tries << " tries the file outside has mode " << std::oct << mode_of(outside);
    EXPECT_GT(made, 0) << "the file itself was never made writable";
}

// A read-only file outside, hard-linked into the drive: /R deletes the link
// and leaves the file's mode as it was; the layer shows it writable after
// chmod without changing it.
TEST(Links, AHardLinkIsWritableInTheLayersViewOnly)
{
    TempDir base;
    const std::string c = base / "drive", outside = base / "outside";
    make_tree(c, {"KEEP.TXT"});
    ASSERT_EQ(launch_job(c, "/C").status, 0);
    fixture::write_file(outside, "outside");
    ::chmod(outside.c_str(), 0444);
    ASSERT_EQ(::link(outside.c_str(), (c + "/HARD.TMP").c_str()), 0);
    {
        fixture::Session s;
        s.map('C', c);
        ASSERT_EQ(dos::chmod("HARD.TMP", dos::WRITE_PERMISSION), 0);
        EXPECT_EQ(mode_of(outside), 0444u);
        dos::ffblk b = {};
        ASSERT_EQ(dos::findfirst("HARD.TMP", &b, 0x37), 0);
        EXPECT_EQ(b.ff_attrib & dos::FA_RDONLY, 0) << "writable in the layer's view";
    }
    fixture::Result r = launch_job(c, "/R");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(c + "/ZORNIK.LOG"), HEADER + dos_lines({FILE_GONE + "C:\\HARD.TMP", "[EOF]"}));
    EXPECT_FALSE(fixture::exists(c + "/HARD.TMP"));
    EXPECT_EQ(read_file(outside), "outside");
    EXPECT_EQ(mode_of(outside), 0444u);
}

namespace {

// A drive at root: tree, with archive as its archive.
void lay_out(const std::string &root, const std::vector<std::string> &tree, const std::string &archive)
{
    make_tree(root, tree);
    fixture::write_file(root + "/ZORNIK._C_", archive);
}

// An undisturbed /R on such a drive: the disk calls at which a change by
// another process can come, and its log.
fixture::Job undisturbed_maintenance(const std::vector<std::string> &tree, const std::string &archive,
                                     std::string *log = nullptr)
{
    TempDir c;
    lay_out(c.path(), tree, archive);
    fixture::Job j = fixture::run_job(c.path(), "/R");
    if (log != nullptr)
        *log = read_file(c / "ZORNIK.LOG");
    return j;
}

}  // namespace

// Another process moves a directory out of the drive while /R works in it
// or below it, at each disk call of the run in turn: an unlisted directory,
// or a listed one that holds an unlisted tree (the directories /R deletes
// in stay where their own paths say, only one above them moved). Nothing
// in the moved tree is deleted; the run stops with error 2 and says why.
TEST(MovedOut, MaintenanceDeletesNothingInADirectoryMovedOutOfTheDrive)
{
    struct Case {
        const char *moved;  // the directory moved, below the root
        const char *dos;    // as the warning names it
        std::vector<std::string> tree;
        std::string archive;
    } cases[] = {
        {"TMP",
         "C:\\TMP",
         {"KEEP.TXT", "TMP/A.TMP", "TMP/B.TMP", "TMP/SUB/C.TMP", "TMP/SUB/D.TMP", "TMP/SUB/DEEP/E.TMP [ro]", "Z.TMP"},
         dos_lines({MARK, "C:\\\xFE", "ZORNIK.LOG", "KEEP.TXT", "ZORNIK._C_"})},
        {"LIST",
         "C:\\LIST",
         {"KEEP.TXT", "LIST/KEEP.TXT", "LIST/TMP/A.TMP", "LIST/TMP/B.TMP", "LIST/TMP/SUB/C.TMP", "LIST/TMP/SUB/D.TMP"},
         dos_lines({MARK, "C:\\\xFE", "ZORNIK.LOG", "KEEP.TXT", "ZORNIK._C_", MARK, "C:\\LIST\\\xFE", "KEEP.TXT"})},
    };
    for (const Case &k : cases) {
        fixture::Job plain = undisturbed_maintenance(k.tree, k.archive);
        ASSERT_EQ(plain.error, -1) << k.moved;
        const int undisturbed = plain.disk_calls;
        int stopped = 0;
        for (int at = 0; at <= undisturbed; at++) {
            TempDir base;
            const std::string c = base / "drive", moved = base / "moved";
            lay_out(c, k.tree, k.archive);
            std::vector<std::string> when_moved;
            fixture::InProcess how;
            how.change_at = at;
            how.change = [&] {
                if (::rename((c + "/" + k.moved).c_str(), moved.c_str()) == 0)
                    when_moved = list_tree(moved);
            };
            fixture::Job j = fixture::run_job(c, "/R", how);
            std::string why = std::string(k.moved) + " moved at call " + std::to_string(at);
            EXPECT_TRUE(j.error == -1 || j.error == 2) << why << ": error " << j.error;
            if (fixture::exists(moved)) {
                EXPECT_EQ(list_tree(moved), when_moved) << why;
            }
            if (j.error == 2) {
                stopped++;
                EXPECT_NE(j.warnings.find(k.dos), std::string::npos)
                    << why << ": " << j.warnings << read_file(c + "/ZORNIK.LOG");
            }
            EXPECT_EQ(read_file(c + "/KEEP.TXT"), "") << why;
        }
        EXPECT_GT(stopped, 0) << k.moved << ": no move came while /R worked in the directory";
    }
}

// A directory that the walk is in, once seen gone, is never opened again by
// its name while the walk is there: another directory may have taken that
// name, and the walk's names would act in it.
TEST(MovedOut, ADirectoryOfTheWalkSeenGoneIsNotOpenedAgainByName)
{
    TempDir base;
    const std::string c = base / "drive", moved = base / "moved";
    make_tree(c, {"JUNK/SUB/F.TMP=junk", "KEEP/SUB/F.TMP=keep"});
    fixture::Session s;
    s.map('C', c);
    ASSERT_EQ(dos::chdir("C:\\JUNK\\SUB"), 0);
    ASSERT_EQ(::rename((c + "/JUNK").c_str(), moved.c_str()), 0);
    EXPECT_NE(dos::chmod("C:\\JUNK", dos::WRITE_PERMISSION), 0) << "JUNK is gone";
    ASSERT_EQ(::rename((c + "/KEEP").c_str(), (c + "/JUNK").c_str()), 0);
    dos::ffblk b = {};
    dos::findfirst("C:\\*.*", &b, 0x37);                // takes the listing that the lookups took
    ASSERT_EQ(dos::findfirst("C:\\*.*", &b, 0x37), 0);  // lists the root anew, JUNK in it
    EXPECT_NE(dos::unlink("F.TMP"), 0);
    EXPECT_EQ(read_file(c + "/JUNK/SUB/F.TMP"), "keep");
    EXPECT_EQ(read_file(moved + "/SUB/F.TMP"), "junk");
}

// Another process removes an unlisted entry at any moment of /R (each disk
// call in turn): the run goes on and ends well, as the entry is gone as /R
// wanted; the log names the deletions the run made, in order.
TEST(GoneByItself, MaintenanceGoesOnPastAnEntryThatWentMeanwhile)
{
    const std::vector<std::string> tree = {"KEEP.TXT",         "A.TMP",         "B.TMP [ro]", "TMPDIR/X.TMP",
                                           "TMPDIR/SUB/Y.TMP", "TMPDIR/SUB/Z/", "W.TMP"};
    const std::string archive = dos_lines({MARK, "C:\\\xFE", "ZORNIK.LOG", "KEEP.TXT", "ZORNIK._C_"});
    struct Removal {
        const char *what;  // host path below the root, removed with all it holds
        const char *dos;   // its DOS path as the log names it
    } removals[] = {{"A.TMP", "C:\\A.TMP"},
                    {"B.TMP", "C:\\B.TMP"},
                    {"TMPDIR/SUB", "C:\\TMPDIR\\SUB"},
                    {"TMPDIR", "C:\\TMPDIR"}};
    std::string plain_log;
    fixture::Job plain = undisturbed_maintenance(tree, archive, &plain_log);
    ASSERT_EQ(plain.error, -1);
    const int undisturbed = plain.disk_calls;
    const std::vector<std::string> full = fixture::lines_of(plain_log);
    for (const Removal &k : removals) {
        for (int at = 0; at <= undisturbed; at++) {
            TempDir c;
            lay_out(c.path(), tree, archive);
            fixture::InProcess how;
            how.change_at = at;
            how.change = [&] {
                std::error_code ec;
                fs::remove_all(c / k.what, ec);
            };
            int result = fixture::run_job(c.path(), "/R", how).error;
            std::string why = std::string(k.what) + " removed at call " + std::to_string(at);
            EXPECT_EQ(result, -1) << why;
            EXPECT_EQ(list_tree(c.path()), (std::vector<std::string>{"f KEEP.TXT", "f ZORNIK.LOG", "f ZORNIK._C_"}))
                << why;
            // The log: the undisturbed one, less lines of what was removed.
            std::string log = read_file(c / "ZORNIK.LOG");
            std::vector<std::string> lines = fixture::lines_of(log);
            size_t i = 0;
            for (const std::string &l : full) {
                bool removed = l.find(k.dos) != std::string::npos;
                if (i < lines.size() && lines[i] == l)
                    i++;
                else
                    EXPECT_TRUE(removed) << why << ": not logged: " << l;
            }
            EXPECT_EQ(i, lines.size()) << why << ": logged what the run did not delete:\n" << log;
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

// A low limit of open descriptors: the jobs write what they write without
// one, as the layer keeps its cache of directories inside the limit; where
// the limit cannot hold the directories the walk is in, the run stops with
// an error and a line that says what it needs, and never reports present
// entries missing.
TEST(DescriptorLimit, JobsStayInsideItOrStopWithAnError)
{
    struct Case {
        const char *why;
        std::vector<std::string> tree;
        long limit;
        const char *stops;  // the line on standard error of a run that must stop, else 0
    };
    std::vector<std::string> wide, five, deep;
    for (int d = 0; d < 100; d++)
        for (int f = 0; f < 2; f++)
            wide.push_back("D" + std::to_string(d) + "/F" + std::to_string(f) + ".TXT");
    std::string path;
    for (int d = 0; d < 30; d++) {  // "C:\A\B\...": 62 characters, within the limit of 66
        path += std::string(1, (char)('A' + d % 26)) + "/";
        deep.push_back(path + "F.TXT");
        if (d < 5)
            five.push_back(path + "F.TXT");
    }
    // Sixteen descriptors go to the standard three, the archive, the log
    // and the few held for a moment; the rest hold the directories from
    // the root down to the one being opened.
    const Case cases[] = {
        {"300 entries in 100 directories, 32 descriptors", wide, 32, nullptr},
        {"5 levels, 22 descriptors", five, 22, nullptr},
        {"5 levels, 21 descriptors", five, 21, "zornik: descriptor limit too low for a tree this deep: 22 needed\n"},
        {"30 levels, 24 descriptors", deep, 24, "zornik: descriptor limit too low for a tree this deep: 25 needed\n"},
    };
    for (const Case &k : cases) {
        TempDir plain, limited;
        make_tree(plain.path(), k.tree);
        make_tree(limited.path(), k.tree);
        Launch how;
        how.open_files = k.limit;
        for (const char *option : {"/C", "/M", "/R"}) {
            std::string why = std::string(k.why) + ", " + option;
            if (option[1] == 'R') {
                make_tree(plain.path(), {"NEW.TMP"});
                make_tree(limited.path(), {"NEW.TMP"});
            }
            fixture::Result want = launch_job(plain.path(), option);
            if (option[1] != 'C')  // the same archive for both
                fixture::write_file(limited / "ZORNIK._C_", read_file(plain / "ZORNIK._C_"));
            fixture::Result got = launch_job(limited.path(), option, how);
            ASSERT_EQ(want.status, 0) << why;
            if (k.stops != nullptr) {
                EXPECT_EQ(got.status, 1) << why;
                EXPECT_EQ(got.err, k.stops) << why;
                EXPECT_NE(got.out.find("\nERROR: Operating system error.\n"), std::string::npos) << why << got.out;
                EXPECT_EQ(got.out.find("created"), std::string::npos) << why;
                EXPECT_EQ(read_file(limited / "ZORNIK.LOG").find("Miss"), std::string::npos) << why;
                continue;
            }
            EXPECT_EQ(got.status, 0) << why << got.out << got.err;
            EXPECT_EQ(got.out, want.out) << why;
            EXPECT_EQ(read_file(limited / "ZORNIK._C_"), read_file(plain / "ZORNIK._C_")) << why;
            EXPECT_EQ(read_file(limited / "ZORNIK.LOG"), read_file(plain / "ZORNIK.LOG")) << why;
            EXPECT_EQ(list_tree(limited.path()), list_tree(plain.path())) << why;
        }
    }
}

namespace {

// The swap of JUNK and KEEP, made at the walk's moment number at (from 0)
// below JUNK\X: its disk calls, and the changes within a call that deletes
// a tree, once JUNK's own files are gone and X is not.
struct BelowJunk {
    std::string root;
    int at = 0, seen = 0;
    bool below = false, swapped = false;
} below_junk;

// Made by the test itself: another user who could rename the root's
// entries could do so only in a root that /R refuses to maintain (anyone
// may write it, and it is not sticky). The guard under test is the next
// one: what the walk holds open never follows a name.
void swap_below_junk()
{
    if (!below_junk.below)
        below_junk.below = !fixture::exists(below_junk.root + "/JUNK/K.TXT") &&
                           fixture::exists(below_junk.root + "/JUNK/X/Y");
    if (below_junk.swapped || !below_junk.below || below_junk.seen++ != below_junk.at)
        return;
    below_junk.swapped = ::renameat2(AT_FDCWD, (below_junk.root + "/JUNK").c_str(), AT_FDCWD,
                                     (below_junk.root + "/KEEP").c_str(), RENAME_EXCHANGE) == 0;
}

}  // namespace

// An unlisted directory swapped with a listed one of the same shape while
// /R works below the unlisted one, at each moment of that in
// turn, under low descriptor limits: the directories the walk is in stay
// open, so the swap is seen. The run stops, or ends well, and never deletes
// anything of the listed tree.
TEST(DescriptorLimit, TheWalkKeepsTheDirectoriesItIsIn)
{
    const std::vector<std::string> levels = {"", "X/", "X/Y/", "X/Y/Z/"};
    std::vector<std::string> keep, junk;
    for (const std::string &l : levels) {
        keep.push_back("KEEP/" + l + "K.TXT=keep");
        junk.push_back("JUNK/" + l + "K.TXT=junk");
        junk.push_back("JUNK/" + l + "J.TMP=junk");
    }
    std::string archive;
    {
        TempDir listed;
        make_tree(listed.path(), keep);
        ASSERT_EQ(fixture::run_job(listed.path(), "/C").error, -1);
        archive = read_file(listed / "ZORNIK._C_");
    }
    int moved = 0;
    for (int limit = 16; limit <= 24; limit++) {
        fixture::DescriptorLimitSet budget(limit);
        for (int at = 0;; at++) {
            TempDir c;
            make_tree(c.path(), keep);
            make_tree(c.path(), junk);
            fixture::write_file(c / "ZORNIK._C_", archive);
            below_junk = BelowJunk();
            below_junk.root = c.path();
            below_junk.at = at;
            fixture::Session s;
            s.map('C', c.path());
            dos::host::set_disk_call_hook(swap_below_junk);
            int error = s.run("/R");
            dos::host::set_disk_call_hook(nullptr);
            if (!below_junk.swapped)
                break;  // the walk was below JUNK\X fewer times
            std::string why = "limit " + std::to_string(limit) + ", swapped at " + std::to_string(at);
            // The listed tree is where JUNK was.
            std::string lost;
            for (const std::string &l : levels)
                if (read_file(c / ("JUNK/" + l + "K.TXT")) != "keep")
                    lost += " " + l + "K.TXT";
            EXPECT_EQ(lost, "") << why << ": error " << error << ", lost of the listed tree:" << lost << "\n"
                                << s.warnings;
            if (error == -1) {
                EXPECT_EQ(s.warnings.find(" has moved: "), std::string::npos) << why << ": ended well after";
                EXPECT_EQ(s.warnings.find(" was replaced "), std::string::npos) << why << ": ended well after";
                continue;
            }
            EXPECT_EQ(error, 2) << why;
            bool low = s.warnings.find("zornik: descriptor limit too low for a tree this deep: ") != std::string::npos;
            bool seen = s.warnings.find(" has moved: ") != std::string::npos ||
                        s.warnings.find(" was replaced by another entry ") != std::string::npos;
            EXPECT_TRUE(low || seen) << why << ": " << s.warnings;
            moved += seen;
        }
    }
    EXPECT_GT(moved, 0) << "the swap was never seen";
}

namespace {

// Runs zornik C: option with standard output a pipe of one page that
// nobody reads. Once the pipe is full and the program's write blocks, sends
// sig; gives the wait status, or -1 when the program had not ended 5 s
// later (it is killed then).
int signalled_while_blocked(const std::string &root, const char *option, int sig)
{
    int out[2];
    if (::pipe(out) != 0)
        return -2;
    ::fcntl(out[1], F_SETPIPE_SZ, 4096);
    std::string drive = "ZORNIK_DRIVE_C=" + root;
    char *envp[] = {&drive[0], nullptr};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::execle(ZORNIK_BIN, ZORNIK_BIN, "C:", option, (char *)nullptr, envp);
        ::_exit(127);
    }
    ::close(out[1]);
    for (int i = 0, queued = 0; i < 4000 && queued < 4096; i++) {
        ::usleep(5000);
        ::ioctl(out[0], FIONREAD, &queued);
    }
    ::usleep(100000);  // into the write that waits for room
    ::kill(pid, sig);
    int st = 0;
    for (int i = 0; i < 500; i++) {
        if (::waitpid(pid, &st, WNOHANG) == pid) {
            ::close(out[0]);
            return st;
        }
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
    ::close(out[0]);
    return -1;
}

}  // namespace

// Standard output is a full pipe and the console's write waits for room:
// SIGINT, SIGTERM or SIGHUP still ends the run at once, with the archive
// written out up to where the run was.
TEST(BlockedConsole, AStoppingSignalEndsTheRunWhileOutputWaits)
{
    TempDir c;
    std::vector<std::string> files;
    for (int f = 0; f < 25000; f++)
        files.push_back("F" + std::to_string(10000 + f) + ".TXT");
    make_tree(c.path(), files);
    ASSERT_EQ(launch_job(c.path(), "/C").status, 0);
    // An unfinished archive begins with the placeholder.
    const std::string full = fixture::DRAFT + read_file(c / "ZORNIK._C_").substr(MARK.size());
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        std::string why = strsignal(sig);
        int st = signalled_while_blocked(c.path(), "/C", sig);
        ASSERT_NE(st, -1) << why << ": still running 5 s after the signal";
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << why << ": wait status " << st;
        std::string got = read_file(c / "ZORNIK._C_");
        EXPECT_EQ(full.compare(0, got.size(), got), 0) << why << ": not the start of the archive";
        // The console's first write comes after some 21,800 spinner steps,
        // one per file line.
        EXPECT_GT(std::count(got.begin(), got.end(), '\n'), 21000) << why << ": the archive was not written out";
    }
}

// chdir checks the directory it enters on the disk: the search after a
// chdir shows what the directory holds now, twins included; the root's
// check comes with the search that takes its listing.
TEST(Listings, ChdirChecksTheDirectoryOnTheDisk)
{
    TempDir c;
    // Old enough that only the check on the disk tells the change.
    fixture::make_old_tree(c.path(), {"W/X.TXT", "V/A.TXT"});
    fixture::Session s;
    s.map('C', c.path());
    ASSERT_EQ(dos::access("C:\\W\\X.TXT", 0), 0);
    ASSERT_EQ(dos::access("C:\\V\\A.TXT", 0), 0);
    make_tree(c.path(), {"W/x.txt", "V/B.TXT", "R.TXT"});
    auto names_in = [](const char *dir) {
        std::vector<std::string> names;
        EXPECT_EQ(dos::chdir(dir), 0) << dir;
        dos::ffblk b = {};
        for (int fin = dos::findfirst("*.*", &b, 0); fin == 0; fin = dos::findnext(&b))
            names.push_back(b.ff_name);
        return names;
    };
    EXPECT_EQ(names_in("C:\\W"), (std::vector<std::string>{"X.TXT", "X.TXT"}));
    EXPECT_EQ(names_in("C:\\V"), (std::vector<std::string>{"A.TXT", "B.TXT"}));
    EXPECT_EQ(names_in("C:\\"), (std::vector<std::string>{"R.TXT"}));
}

// A directory that left the cache keeps its listing for when a job comes
// back: it serves only while the directory is the same one, unchanged. One
// that another process changed, or replaced by another of its name, is
// listed anew.
TEST(Listings, AKeptListingServesOnlyAnUnchangedDirectory)
{
    TempDir c;
    std::vector<std::string> tree;
    for (int d = 100; d < 400; d++)  // more than the cache holds open
        tree.push_back("D" + std::to_string(d) + "/F.TXT");
    fixture::make_old_tree(c.path(), tree);
    fixture::Session s;
    s.map('C', c.path());
    auto names_in = [](const std::string &dir) {
        std::vector<std::string> names;
        EXPECT_EQ(dos::chdir(dir.c_str()), 0) << dir;
        dos::ffblk b = {};
        for (int fin = dos::findfirst("*.*", &b, 0); fin == 0; fin = dos::findnext(&b))
            names.push_back(b.ff_name);
        return names;
    };
    for (int d = 100; d < 400; d++)
        names_in("C:\\D" + std::to_string(d));
    make_tree(c.path(), {"D100/NEW.TXT"});
    ASSERT_EQ(::rename((c / "D101").c_str(), (c / "AWAY").c_str()), 0);
    make_tree(c.path(), {"D101/G.TXT"});
    EXPECT_EQ(names_in("C:\\D100"), (std::vector<std::string>{"F.TXT", "NEW.TXT"}));
    EXPECT_EQ(names_in("C:\\D101"), (std::vector<std::string>{"G.TXT"}));
    EXPECT_EQ(names_in("C:\\D102"), (std::vector<std::string>{"F.TXT"}));
}

// A kept listing gives back every entry as the directory's own listing
// did: twins, aliases, names that share most of their bytes, the longest
// names the host allows, bytes no DOS name holds, and directories. So
// does one kept in the spill file; where that file cannot be made, each
// directory is listed again.
TEST(Listings, AKeptListingGivesBackEveryEntryAsListed)
{
    TempDir c, tmp;
    const std::string long_a(254, 'a'), long_b = std::string(253, 'a') + "b";
    const std::vector<std::string> names = {
        "A.TXT",      "a.txt",   "Long File Name.txt", "Long File Name.txu", "Long File Names.txt", long_a, long_b,
        "x\xFE\x01y", ".hidden", "file0001.dat",       "file0002.dat",       "file0010.dat",        "SUB/"};
    std::vector<std::string> tree;
    for (int d = 100; d < 400; d++)  // more than the cache holds open
        for (const std::string &n : names)
            tree.push_back("D" + std::to_string(d) + "/" + n);
    make_tree(c.path(), tree);
    auto entries_of = [](const std::string &dir) {
        std::vector<std::string> got;
        EXPECT_EQ(dos::chdir(dir.c_str()), 0) << dir;
        dos::ffblk b = {};
        for (int fin = dos::findfirst("*.*", &b, dos::FA_DIREC | dos::FA_HIDDEN); fin == 0; fin = dos::findnext(&b))
            got.push_back(std::string(b.ff_name) + " " +
                          std::to_string(b.ff_attrib & (dos::FA_DIREC | dos::FA_HIDDEN)) +
                          (dos::twin(&b) ? " twin" : ""));
        return got;
    };
    struct Case {
        const char *what;
        long memory;      // the bytes kept in memory; -1: the layer's own bound
        std::string dir;  // $TMPDIR for the spill file
        bool served;      // whether the second pass takes kept listings
    } cases[] = {
        {"in memory", -1, tmp.path(), true},
        {"in the spill file", 0, tmp.path(), true},
        {"no spill file", 0, tmp / "missing", false},
    };
    const char *saved = ::getenv("TMPDIR");
    const std::string before = saved != nullptr ? saved : "";
    for (const Case &k : cases) {
        ::setenv("TMPDIR", k.dir.c_str(), 1);
        dos::host::set_kept_budget(k.memory);
        {
            fixture::Session s;
            s.map('C', c.path());
            std::vector<std::vector<std::string>> first;
            for (int d = 100; d < 400; d++)
                first.push_back(entries_of("C:\\D" + std::to_string(d)));
            ASSERT_EQ(first[0].size(), names.size() + 2) << "the dot entries and every name";
            const long served = dos::host::kept_listings_served();
            for (int d = 100; d < 400; d++)
                EXPECT_EQ(entries_of("C:\\D" + std::to_string(d)), first[d - 100]) << k.what << " " << d;
            long taken = dos::host::kept_listings_served() - served;
            if (k.served)
                EXPECT_GT(taken, 200) << k.what << ": most came from the kept listings";
            else
                EXPECT_EQ(taken, 0) << k.what;
        }
        dos::host::set_kept_budget(-1);
    }
    if (saved != nullptr)
        ::setenv("TMPDIR", before.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

// Where /proc is not mounted, a read-only file or directory is still made
// writable through a descriptor of its own (the test hides /proc in a mount
// namespace of a child process).
TEST(Links, WithoutProcTheEntryItselfStillChanges)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to hide /proc in a mount namespace";
    TempDir c;
    make_tree(c.path(), {"RO.TXT [ro]", "RODIR/ [ro]"});
    const std::string file = c / "RO.TXT", dir = c / "RODIR";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Only system calls before the layer runs: this process has one thread.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("zornik-test", "/proc", "tmpfs", 0, "size=16k") != 0)
            ::_exit(77);
        int rc = 0;
        {
            fixture::Session s;
            s.map('C', c.path());
            if (dos::chmod("RO.TXT", dos::WRITE_PERMISSION) != 0)
                rc |= 1;
            if (dos::chmod("RODIR", dos::WRITE_PERMISSION) != 0)
                rc |= 2;
        }
        ::_exit(rc);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st)) << st;
    if (WEXITSTATUS(st) == 77)
        GTEST_SKIP() << "cannot hide /proc here";
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(mode_of(file) & 0200, 0200u);
    EXPECT_EQ(mode_of(dir) & 0200, 0200u);
}

// The walk comes back from a subdirectory into its parent and judges the
// rest of the parent's entries from there. Where another process takes that
// way back away (the parent no longer open to the run's user), /R stops
// with an error: judged from the subdirectory, the parent's later entries
// and the root's would each look gone, and the run would end well with
// them still there.
TEST(LostAccess, MaintenanceStopsWhereItCannotGoBackUp)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the job as another user";
    const std::vector<std::string> tree = {"KEEP.TXT", "P/SUB/KEEP.TXT", "P/Z.TMP", "R.TMP"};
    const std::string archive = dos_lines({MARK, "C:\\\xFE", "KEEP.TXT", "ZORNIK.LOG", "ZORNIK._C_", MARK,
                                           "C:\\P\\\xFE", MARK, "C:\\P\\SUB\\\xFE", "KEEP.TXT"});
    const uid_t nobody = 65534;
    // The drive as nobody's, in a folder nobody may enter.
    auto nobodys_drive = [&](TempDir &base) {
        const std::string c = base / "drive";
        lay_out(c, tree, archive);
        ::chmod(base.path().c_str(), 0755);
        for (const auto &e : fs::recursive_directory_iterator(c))
            EXPECT_EQ(::lchown(e.path().c_str(), nobody, nobody), 0) << e.path();
        EXPECT_EQ(::lchown(c.c_str(), nobody, nobody), 0);
        return c;
    };
    // Runs /R as nobody, with the change at disk call at.
    auto run_as_nobody = [&](const std::string &c, const fixture::InProcess &how) {
        EXPECT_EQ(::setegid(nobody), 0);
        EXPECT_EQ(::seteuid(nobody), 0);
        fixture::Job j = fixture::run_job(c, "/R", how);
        EXPECT_EQ(::seteuid(0), 0);
        EXPECT_EQ(::setegid(0), 0);
        return j;
    };
    int undisturbed;
    {
        TempDir base;
        fixture::Job j = run_as_nobody(nobodys_drive(base), fixture::InProcess());
        ASSERT_EQ(j.error, -1) << j.warnings;
        undisturbed = j.disk_calls;
    }
    int stopped = 0;
    for (int at = 0; at <= undisturbed; at++) {
        TempDir base;
        const std::string c = nobodys_drive(base);
        fixture::InProcess how;
        how.change_at = at;
        how.change = [&] { ::chmod((c + "/P").c_str(), 0); };
        fixture::Job j = run_as_nobody(c, how);
        ::chmod((c + "/P").c_str(), 0755);
        std::string why = "P closed at call " + std::to_string(at);
        if (j.error == -1) {
            EXPECT_FALSE(fixture::exists(c + "/R.TMP")) << why << ": ended well with R.TMP still there";
            EXPECT_FALSE(fixture::exists(c + "/P/Z.TMP")) << why << ": ended well with P\\Z.TMP still there";
        } else {
            stopped++;
        }
        EXPECT_EQ(read_file(c + "/KEEP.TXT"), "") << why;
        EXPECT_TRUE(fixture::exists(c + "/P/SUB/KEEP.TXT")) << why;
    }
    EXPECT_GT(stopped, 0) << "the way back was never closed";
}
