// Entries the host refuses to delete, make writable or enter: /R stops with
// error 2 at that entry, says what failed, where and why, and has logged
// every deletion before it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "assertions.h"
#include "run.h"
#include "texts.h"
#include "tree.h"

using fixture::dos_lines;
using fixture::ends_with;
using fixture::FILE_GONE;
using fixture::HEADER;
using fixture::launch_zornik;
using fixture::Launch;
using fixture::make_tree;
using fixture::MARK;
using fixture::read_file;
using fixture::TempDir;

namespace fs = std::filesystem;

namespace {

// True when a child of this process can drop to uid and gid 65534.
bool can_become_nobody()
{
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0 ? 0 : 1);
    int st = 0;
    return pid > 0 && ::waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

}  // namespace

// Entries the host will not delete, make writable or enter: error 2 at that
// entry, the deletions before it logged, the rest left. Needs another user
// than the owner of the refused entries.
TEST(Refused, EntriesTheHostWillNotChangeStopTheRun)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to make entries that the run (as nobody) does not own";
    if (!can_become_nobody())
        GTEST_SKIP() << "root here cannot become nobody (no CAP_SETUID)";
    struct Case {
        const char *why;
        mode_t dir_mode;  // M, owned by root
        bool nobody_owns_dir;
        mode_t file_mode;  // M/X.TMP, owned by root; 0: none
        std::vector<std::string> logged;
        std::vector<std::string> left;
        std::string err;  // standard error: what failed, where and why
    } cases[] = {
        {"a file in a directory this user may not write",
         0755,
         false,
         0644,
         {"C:\\A1.TMP", "C:\\A2.TMP"},
         {"d M/", "f M/X.TMP", "f Z.TMP"},
         "zornik: cannot delete C:\\M\\X.TMP: Permission denied\n"},
        {"a read-only file of another user cannot be made writable",
         0755,
         true,
         0444,
         {"C:\\A1.TMP", "C:\\A2.TMP"},
         {"d M/", "f M/X.TMP [ro]", "f Z.TMP"},
         "zornik: cannot make writable C:\\M\\X.TMP: Operation not permitted\n"},
        {"a read-only directory of another user cannot be made writable",
         0555,
         false,
         0,
         {"C:\\A1.TMP", "C:\\A2.TMP"},
         {"d M/", "f Z.TMP"},
         "zornik: cannot make writable C:\\M: Operation not permitted\n"},
        {"a directory this user may not enter",
         0700,
         false,
         0644,
         {"C:\\A1.TMP", "C:\\A2.TMP"},
         {"d M/", "f M/X.TMP", "f Z.TMP"},
         "zornik: cannot enter C:\\M: Permission denied\n"},
    };
    for (const Case &k : cases) {
        TempDir base;
        ::chmod(base.path().c_str(), 0755);
        std::string c = base / "drive";
        make_tree(c, {"A1.TMP", "A2.TMP", "M/", "Z.TMP"});
        if (k.file_mode != 0)
            make_tree(c, {"M/X.TMP"});
        fixture::write_file(c + "/ZORNIK._C_", dos_lines({MARK, "C:\\\xFE", "ZORNIK.LOG", "ZORNIK._C_"}));
        for (const auto &e : fs::recursive_directory_iterator(c))
            if (e.path().filename() != "M" && e.path().parent_path().filename() != "M") {
                ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
            }
        ASSERT_EQ(::chown(c.c_str(), 65534, 65534), 0);
        if (k.nobody_owns_dir) {
            ASSERT_EQ(::chown((c + "/M").c_str(), 65534, 65534), 0);
        }
        if (k.file_mode != 0)
            ::chmod((c + "/M/X.TMP").c_str(), k.file_mode);
        ::chmod((c + "/M").c_str(), k.dir_mode);

        Launch how;
        how.as_nobody = true;
        fixture::Result r = launch_zornik({"C:", "/R"}, {{'C', c}}, how);
        EXPECT_EQ(r.status, 1) << k.why << r.err;
        EXPECT_TRUE(ends_with(r.out, "\nERROR: Operating system error.")) << k.why;
        EXPECT_EQ(r.err, k.err) << k.why;
        std::vector<std::string> lines;
        for (const std::string &p : k.logged)
            lines.push_back(FILE_GONE + p);
        EXPECT_EQ(read_file(c + "/ZORNIK.LOG"), HEADER + dos_lines(lines)) << k.why;
        ::chmod((c + "/M").c_str(), 0755);  // so that M can be listed, and shows no [ro]
        EXPECT_EQ(fixture::list_drive(c), k.left) << k.why;
    }
}

// An immutable file, which not even root deletes: the same stop.
TEST(Refused, AnImmutableFileStopsTheRun)
{
    TempDir c;
    make_tree(c.path(), {"A.TMP", "M/", "M/X.TMP", "Z.TMP"});
    fixture::write_file(c / "ZORNIK._C_", dos_lines({MARK, "C:\\\xFE", "ZORNIK.LOG", "ZORNIK._C_"}));
    int fd = ::open((c / "M/X.TMP").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int flags = 0;
    bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                     (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (!immutable) {
        ::close(fd);
        GTEST_SKIP() << "cannot set the immutable flag here (needs root and a file system that has it)";
    }
    fixture::Result r = launch_zornik({"C:", "/R"}, {{'C', c.path()}}, Launch());
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_with(r.out, "\nERROR: Operating system error."));
    EXPECT_EQ(r.err, "zornik: cannot delete C:\\M\\X.TMP: Operation not permitted\n");
    EXPECT_EQ(read_file(c / "ZORNIK.LOG"), HEADER + dos_lines({FILE_GONE + "C:\\A.TMP"}));
    EXPECT_TRUE(fixture::exists(c / "M/X.TMP"));
    EXPECT_TRUE(fixture::exists(c / "Z.TMP"));
}
