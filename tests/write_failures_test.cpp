// Writes and commits that fail: a file-size limit or a full disk while the
// archive or the log is written, a commit of the archive that fails, and
// every prefix of an unsealed archive, which is what a power cut may leave.
// Each ends with error 1 and leaves nothing that /R or /M acts on.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>

#include "assertions.h"
#include "faults.h"
#include "platform/linux/testing.h"
#include "run.h"
#include "session.h"
#include "texts.h"
#include "tree.h"

using fixture::dos_lines;
using fixture::EARLIER_LOG;
using fixture::ends_with;
using fixture::HEADER;
using fixture::launch_zornik;
using fixture::Launch;
using fixture::list_drive;
using fixture::make_tree;
using fixture::MARK;
using fixture::read_file;
using fixture::TempDir;

namespace {

// One job in-process with drive C: on root: the fatal error's number, or
// -1 after a good end.
int job(const std::string &root, const char *option)
{
    return fixture::run_job(root, option).error;
}

}  // namespace

// A file-size limit hit while the archive or the log is written: error 1 and
// no completion message; what was deleted before is logged but the last.
TEST(WriteFailures, AFileSizeLimitIsError1)
{
    std::vector<std::string> many;
    for (int f = 0; f < 1000; f++)
        many.push_back("F" + std::to_string(10000 + f) + ".TXT");
    std::string missing_archive = MARK + "\r\nC:\\\xFE\r\nZORNIK.LOG\r\n";
    for (int f = 0; f < 1000; f++)
        missing_archive += "GONE" + std::to_string(1000 + f) + ".TXT\r\n";
    struct Case {
        const char *why;
        const char *option;
        const char *archive;  // 0: none before the run
        long limit;
        const char *grown;  // the file that meets the limit
    } cases[] = {
        {"/C: the archive outgrows the limit", "/C", nullptr, 4096, "ZORNIK._C_"},
        {"/C: no byte of the archive may be written", "/C", nullptr, 0, "ZORNIK._C_"},
        {"/R: the log outgrows the limit", "/R", "keep", 2048, "ZORNIK.LOG"},
        {"/R: room for the header, not for the trailer", "/R", "all", (long)HEADER.size(), "ZORNIK.LOG"},
        {"/M: the log outgrows the limit", "/M", "missing", 1024, "ZORNIK.LOG"},
    };
    for (const Case &k : cases) {
        TempDir c;
        make_tree(c.path(), many);
        std::string archive;
        if (k.archive && std::string(k.archive) == "keep")
            archive = dos_lines({MARK, "C:\\\xFE", "ZORNIK.LOG", "ZORNIK._C_"});
        if (k.archive && std::string(k.archive) == "all") {
            fixture::Result made = launch_zornik({"C:", "/C"}, {{'C', c.path()}}, Launch());
            ASSERT_EQ(made.status, 0);
            archive = read_file(c / "ZORNIK._C_");
        }
        if (k.archive && std::string(k.archive) == "missing")
            archive = missing_archive;
        if (k.archive)
            fixture::write_file(c / "ZORNIK._C_", archive);
        Launch how;
        how.file_size_limit = k.limit;
        fixture::Result r = launch_zornik({"C:", k.option}, {{'C', c.path()}}, how);
        EXPECT_EQ(r.status, 1) << k.why << r.err;
        EXPECT_TRUE(ends_with(r.out, "\nERROR: Destination file did not create.\n")) << k.why;
        EXPECT_EQ(r.err, "zornik: cannot write C:\\" + std::string(k.grown) + ": File too large\n") << k.why;
        EXPECT_EQ(r.out.find("created\n"), std::string::npos) << k.why;
        EXPECT_LE(read_file(c / k.grown).size(), (size_t)k.limit) << k.why;
        if (std::string(k.option) == "/R") {
            std::vector<std::string> logged = fixture::deletions_logged(read_file(c / "ZORNIK.LOG"));
            size_t gone = 0;
            for (const std::string &f : many)
                gone += !fixture::exists(c / f);
            EXPECT_LE(gone, logged.size() + 1) << k.why << ": deletions without a log line";
            for (const std::string &p : logged)
                EXPECT_FALSE(fixture::exists(c / p.substr(3))) << k.why << ": logged but there: " << p;
        }
    }
}

// A full disk (a small tmpfs filled up) while /C writes the archive or /M
// writes the log: error 1 and no completion message.
TEST(WriteFailures, AFullDiskIsError1)
{
    for (const char *option : {"/C", "/M"}) {
        TempDir c;
        if (::mount("zornik-test", c.path().c_str(), "tmpfs", 0, "size=256k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here (needs privileges)";
        std::string missing = MARK + "\r\nC:\\\xFE\r\nZORNIK.LOG\r\n";
        for (int f = 0; f < 2000; f++)
            missing += "GONE" + std::to_string(1000 + f) + ".TXT\r\n";
        make_tree(c.path(), {"A.TXT", "DOS/", "DOS/EDIT.COM"});
        if (std::string(option) == "/M")
            fixture::write_file(c / "ZORNIK._C_", missing);
        // Whatever room is left goes to a filler, a page at a time.
        {
            int fd = ::open((c / "FILLER").c_str(), O_CREAT | O_WRONLY, 0644);
            static const char page[4096] = {};
            while (::write(fd, page, sizeof page) > 0) {
            }
            ::close(fd);
        }
        fixture::Result r = launch_zornik({"C:", option}, {{'C', c.path()}}, Launch());
        ::umount2(c.path().c_str(), MNT_DETACH);
        EXPECT_EQ(r.status, 1) << option << r.err;
        EXPECT_TRUE(ends_with(r.out, "\nERROR: Destination file did not create.\n")) << option;
        std::string file = std::string(option) == "/C" ? "ZORNIK._C_" : "ZORNIK.LOG";
        EXPECT_EQ(r.err, "zornik: cannot write C:\\" + file + ": No space left on device\n") << option;
    }
}

// /C that cannot write all of its archive, for a file-size limit or a full
// disk: error 1, and what it wrote is not acted on; the earlier archive,
// written over, is not either.
TEST(WriteFailures, ACreateThatCouldNotWriteAllIsNeverActedOn)
{
    const fixture::Recorded d = fixture::recorded(40, 40, 400);
    struct Case {
        const char *why;
        long limit;  // -1: a full disk instead
    } cases[] = {
        {"room for part of the placeholder", 5},
        {"room for the placeholder only", 9},
        {"room for the first sections", 100},
        {"room for less than a buffer", 4096},
        {"room for all but the last byte", (long)d.full.size() - 1},
        {"a full disk", -1},
    };
    for (const Case &k : cases) {
        TempDir c;
        if (k.limit < 0 && ::mount("zornik-test", c.path().c_str(), "tmpfs", 0, "size=1m") != 0) {
            std::printf("%s: skipped, a tmpfs cannot be mounted here (needs privileges)\n", k.why);
            continue;
        }
        fixture::lay_recorded(c.path(), d);
        Launch how;
        if (k.limit >= 0) {
            how.file_size_limit = k.limit;
        } else {
            // What room is left goes to a filler: the new archive, longer
            // than the earlier one, cannot have the room that one leaves.
            int fd = ::open((c / "FILLER").c_str(), O_CREAT | O_WRONLY, 0644);
            static const char page[4096] = {};
            while (::write(fd, page, sizeof page) > 0) {
            }
            ::close(fd);
        }
        fixture::Result r = launch_zornik({"C:", "/C"}, {{'C', c.path()}}, how);
        EXPECT_EQ(r.status, 1) << k.why << r.err;
        EXPECT_TRUE(ends_with(r.out, "\nERROR: Destination file did not create.\n")) << k.why;
        EXPECT_EQ(r.out.find("created\n"), std::string::npos) << k.why;
        std::string archive = read_file(c / "ZORNIK._C_");
        EXPECT_NE(archive, d.earlier) << k.why << ": the earlier archive was not written over";
        EXPECT_LT(archive.size(), d.full.size()) << k.why;
        fixture::expect_refused(c.path(), k.why);
        if (k.limit < 0)
            ::umount2(c.path().c_str(), MNT_DETACH);
    }
}

// A commit of the archive that fails, be it the whole archive's before its
// seal or the seal's own: error 1, and nothing that /M or /R would act on,
// though the seal's marker line had reached the system. Where the earlier
// archive's placeholder cannot be committed, its name goes instead, and the
// run goes on to a whole new archive.
TEST(WriteFailures, AFailedCommitLeavesNothingToActOn)
{
    const fixture::Recorded d = fixture::recorded(3, 3);
    {
        TempDir c;
        fixture::lay_recorded(c.path(), d);
        dos::host::set_commit_fault([](long index) { return index == 0; });
        int result = job(c.path(), "/C");
        dos::host::set_commit_fault(nullptr);
        EXPECT_EQ(result, -1) << "the earlier archive's commit failed";
        EXPECT_EQ(read_file(c / "ZORNIK._C_"), d.full);
    }
    const char *which[] = {"the whole archive's", "the seal's"};
    for (long k = 1; k < 3; k++) {
        TempDir c;
        fixture::lay_recorded(c.path(), d);
        const std::vector<std::string> before = list_drive(c.path());
        dos::host::set_commit_fault([k](long index) { return index == k; });
        int result = job(c.path(), "/C");
        dos::host::set_commit_fault(nullptr);
        std::string why = std::string(which[k - 1]) + " commit failed";
        EXPECT_EQ(result, 1) << why;
        EXPECT_EQ(job(c.path(), "/M"), 4) << why;
        EXPECT_EQ(read_file(c / "ZORNIK.LOG"), HEADER) << why;
        EXPECT_EQ(job(c.path(), "/R"), 4) << why;
        EXPECT_EQ(list_drive(c.path()), before) << why;
    }
}

// Every prefix of what /C has written at each of its commits, which is
// what a power cut may leave on the disk, is refused by /M and /R: the
// earlier archive once /C has begun to write over it, and the whole new one
// until its seal.
TEST(WriteFailures, EveryPrefixOfAnUnsealedArchiveIsRefused)
{
    const fixture::Recorded d = fixture::recorded(2, 3);
    TempDir c;
    fixture::lay_recorded(c.path(), d);
    std::vector<std::string> committed;
    const std::string archive = c / "ZORNIK._C_";
    dos::host::set_commit_fault([&](long) {
        committed.push_back(read_file(archive));
        return false;
    });
    EXPECT_EQ(job(c.path(), "/C"), -1);
    dos::host::set_commit_fault(nullptr);
    ASSERT_EQ(committed.size(), 3u) << "commits: the earlier archive's, the whole one's, the seal's";
    EXPECT_EQ(committed[2], d.full);
    EXPECT_EQ(read_file(archive), d.full);
    const std::vector<std::string> before = list_drive(c.path());
    for (int n = 0; n < 2; n++) {
        const std::string &state = committed[n];
        for (size_t len = 0; len <= state.size(); len++) {
            std::string why = (n == 0 ? "the earlier archive, " : "the unsealed archive, ") + std::to_string(len) +
                              " of " + std::to_string(state.size()) + " bytes";
            fixture::write_file(archive, state.substr(0, len));
            fixture::write_file(c / "ZORNIK.LOG", EARLIER_LOG);
            ASSERT_EQ(job(c.path(), "/M"), 4) << why;
            ASSERT_EQ(read_file(c / "ZORNIK.LOG"), HEADER) << why;
            ASSERT_EQ(job(c.path(), "/R"), 4) << why;
            ASSERT_EQ(list_drive(c.path()), before) << why;
        }
    }
}
