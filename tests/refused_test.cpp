// Entries the host refuses to delete or enter: each stays with a line on
// standard error that says what failed, where and why; /R deletes all the
// rest, ends its log, counts what stayed and exits with error 2's message
// and status 1.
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
#include "users.h"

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

// Entries the host will not delete or enter, and entries it lets go though
// DOS would have wanted them made writable first. Needs another user than
// the owner of the refused entries.
TEST(Refused, EntriesTheHostWillNotChangeStayAndTheRunGoesOn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to make entries that the run (as nobody) does not own";
    if (!fixture::can_become(fixture::NOBODY))
        GTEST_SKIP() << "root here cannot become nobody (no CAP_SETUID)";
    struct Case {
        const char *why;
        mode_t dir_mode;  // M, owned by root
        bool nobody_owns_dir;
        mode_t file_mode;                 // M/X.TMP, owned by root; 0: none
        std::vector<std::string> logged;  // a directory's path ends in a backslash
        std::vector<std::string> left;
        std::string err;  // standard error: what failed, where and why ("@" for the drive's host path)
    } cases[] = {
        {"a file in a directory this user may not write",
         0755,
         false,
         0644,
         {"C:\\A1.TMP", "C:\\A2.TMP", "C:\\Z.TMP"},
         {"d M/", "f M/X.TMP"},
         "zornik: cannot delete C:\\M\\X.TMP (@/M/X.TMP): Permission denied\n"
         "zornik: 1 entry could not be deleted\n"},
        {"a directory this user may not enter",
         0700,
         false,
         0644,
         {"C:\\A1.TMP", "C:\\A2.TMP", "C:\\Z.TMP"},
         {"d M/", "f M/X.TMP"},
         "zornik: cannot enter C:\\M (@/M): Permission denied\nzornik: 1 entry could not be deleted\n"},
        {"a read-only file of another user in this user's directory: no write permission is needed",
         0755,
         true,
         0444,
         {"C:\\A1.TMP", "C:\\A2.TMP", "C:\\M\\X.TMP", "C:\\M\\", "C:\\Z.TMP"},
         {},
         ""},
        {"an empty read-only directory of another user in this user's root",
         0555,
         false,
         0,
         {"C:\\A1.TMP", "C:\\A2.TMP", "C:\\M\\", "C:\\Z.TMP"},
         {},
         ""},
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
        std::vector<std::string> lines;
        for (const std::string &p : k.logged)
            lines.push_back(p.back() == '\\' ? fixture::DIR_GONE + p.substr(0, p.size() - 1) : FILE_GONE + p);
        lines.push_back("[EOF]");
        EXPECT_EQ(read_file(c + "/ZORNIK.LOG"), HEADER + dos_lines(lines)) << k.why;
        std::string err = k.err;
        for (std::string::size_type at; (at = err.find('@')) != std::string::npos;)
            err.replace(at, 1, fs::canonical(c).string());
        EXPECT_EQ(r.err, err) << k.why;
        EXPECT_EQ(r.status, err.empty() ? 0 : 1) << k.why << r.err;
        if (!err.empty()) {
            EXPECT_TRUE(ends_with(r.out, "\nERROR: Operating system error.\n")) << k.why;
        }
        if (fixture::exists(c + "/M"))
            ::chmod((c + "/M").c_str(), 0755);  // so that M can be listed, and shows no [ro]
        EXPECT_EQ(fixture::list_drive(c), k.left) << k.why;
    }
}

// A directory that the user may list but not enter is never entered: a
// search there could not tell its entries' attributes. Its owner's bits
// speak for its owner alone, and r without x lets nobody in.
TEST(Refused, ADirectoryListedButNotEnteredIsNotEntered)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to make entries that the run (as nobody) does not own";
    if (!fixture::can_become(fixture::NOBODY))
        GTEST_SKIP() << "root here cannot become nobody (no CAP_SETUID)";
    struct Case {
        const char *why;
        mode_t dir_mode;  // M
        bool nobody_owns_dir;
        bool entered;
    } cases[] = {
        {"another user's directory that grants this user r alone", 0744, false, false},
        {"this user's own directory that grants it r without x", 0600, true, false},
        {"this user's own directory, closed to everyone else", 0700, true, true},
    };
    for (const Case &k : cases) {
        TempDir base;
        ::chmod(base.path().c_str(), 0755);
        std::string c = base / "drive";
        make_tree(c, {"A.TXT", "M/", "M/X.TXT", "M/Z.TMP"});
        fixture::write_file(c + "/ZORNIK._C_", dos_lines({MARK, "C:\\\xFE", "A.TXT", "ZORNIK.LOG", "ZORNIK._C_", MARK,
                                                          "C:\\M\\\xFE", "X.TXT"}));
        ASSERT_EQ(::chown(c.c_str(), 65534, 65534), 0);
        for (const auto &e : fs::recursive_directory_iterator(c))
            if (k.nobody_owns_dir || e.path().filename() != "M") {
                ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
            }
        ::chmod((c + "/M").c_str(), k.dir_mode);

        Launch how;
        how.as_nobody = true;
        fixture::Result r = launch_zornik({"C:", "/R"}, {{'C', c}}, how);
        ::chmod((c + "/M").c_str(), 0755);
        std::string err = k.entered ? ""
                                    : "zornik: cannot enter C:\\M (" + fs::canonical(c).string() +
                                          "/M): Permission denied\nzornik: 1 entry could not be deleted\n";
        EXPECT_EQ(r.err, err) << k.why;
        EXPECT_EQ(r.status, k.entered ? 0 : 1) << k.why;
        std::vector<std::string> logged;
        if (k.entered)
            logged.push_back(FILE_GONE + "C:\\M\\Z.TMP");
        logged.push_back("[EOF]");
        EXPECT_EQ(read_file(c + "/ZORNIK.LOG"), HEADER + dos_lines(logged)) << k.why;
        std::vector<std::string> left = {"d M/", "f A.TXT", "f M/X.TXT"};
        if (!k.entered)
            left.push_back("f M/Z.TMP");
        EXPECT_EQ(fixture::list_drive(c), left) << k.why;
    }
}

// An immutable file, which not even root deletes: it stays, the rest goes.
TEST(Refused, AnImmutableFileStays)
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
    EXPECT_TRUE(ends_with(r.out, "\nERROR: Operating system error.\n"));
    EXPECT_EQ(r.err, "zornik: cannot delete C:\\M\\X.TMP (" + fs::canonical(c.path()).string() +
                         "/M/X.TMP): Operation not permitted\nzornik: 1 entry could not be deleted\n");
    EXPECT_EQ(read_file(c / "ZORNIK.LOG"),
              HEADER + dos_lines({FILE_GONE + "C:\\A.TMP", FILE_GONE + "C:\\Z.TMP", "[EOF]"}));
    EXPECT_TRUE(fixture::exists(c / "M/X.TMP"));
    EXPECT_FALSE(fixture::exists(c / "Z.TMP"));
}
