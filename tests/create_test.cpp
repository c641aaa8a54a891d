// /C end to end: the built program on real trees, its archive and its
// console output compared byte for byte.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "assertions.h"
#include "platform/linux/host.h"
#include "run.h"
#include "texts.h"
#include "tree.h"

using fixture::BANNER;
using fixture::dos_lines;
using fixture::ends_with;
using fixture::launch_job;
using fixture::make_tree;
using fixture::MARK;
using fixture::read_file;
using fixture::run_zornik;
using fixture::TempDir;

namespace {

// The steps a test passes are the entries the walk meets. The archive itself counts, and so do "."
// and ".." in each directory below the root, so an empty drive gives 1 and the example drive 3 + 3
// = 6.
std::string created_c(int steps)
{
    return fixture::finished(steps, "C:\\ZORNIK._C_");
}

}  // namespace

TEST(Create, ExampleDrive)
{
    TempDir c;
    make_tree(c.path(), fixture::EXAMPLE_TREE);
    fixture::Result r = launch_job(c.path(), "/C");
    EXPECT_EQ(r.status, 0) << r.err;
    // Root: CONFIG.SYS, DOS, ZORNIK._C_; DOS: ".", "..", EDIT.COM.
    EXPECT_EQ(r.out, created_c(6));
    std::string archive = read_file(c / "ZORNIK._C_");
    // The size is checked apart from the bytes, so a failure shows at once whether the length
    // changed or only the content.
    EXPECT_EQ(archive.size(), 80u);
    EXPECT_EQ(archive, fixture::EXAMPLE_ARCHIVE);
}

TEST(Create, EveryKindOfEntryInWalkOrder)
{
    TempDir c, outside;
    // The entries stand out of DOS-name order, b before a, so that the sections can only match if
    // the program sorts them. A trailing slash makes a directory, and text after "=" becomes the
    // file's content.
    make_tree(c.path(), {
                            "b/",
                            "b/deep/",
                            "b/deep/er/",
                            "b/deep/er/est/",
                            "b/deep/er/est/leaf.txt",
                            "b/deep/er/x.c",
                            "b/Mixed.Case",
                            "a/",
                            "a/empty/",
                            ".hidden/",
                            ".hidden/inside",
                            ".profile",
                            "ro.txt [ro]",
                            "rodir/ [ro]",
                            "Long File Name.txt",
                            "README.markdown",
                            "link -> " + outside.path(),
                            "ZORNIK.LOG=an earlier log",
                            "ZORNIK._C_=an earlier archive",
                        });
    fixture::Result r = launch_job(c.path(), "/C");
    ASSERT_EQ(r.status, 0) << r.err;
    // The DOS names of the dot entries come from the host layer itself, so this test does not fix
    // how they are formed, only where they land.
    std::string hidden_dir = dos::host::dos_name(".hidden");
    std::string profile = dos::host::dos_name(".profile");
    // Sections: the root, then each subtree whole before the next sibling,
    // siblings and files in DOS-name order.
    std::vector<std::string> want = {MARK, "C:\\\xFE", "ZORNIK.LOG"};
    // ZORNIK.LOG stands here as well as in the fixed head of the root's section: the head names
    // the log in any case, and this second line is for the earlier log that the walk finds on the
    // drive.
    std::vector<std::string> root_files = {"LINK",       "L~O104ZC.TXT", "R~PHLOVA.MAR", "RO.TXT",
                                           "ZORNIK.LOG", "ZORNIK._C_",   profile};
    // Where the computed name of .profile falls among the others is not known beforehand, so the
    // expected list is sorted here rather than written in order.
    std::sort(root_files.begin(), root_files.end());
    want.insert(want.end(), root_files.begin(), root_files.end());
    std::vector<std::string> dirs = {"A", "B", "RODIR", hidden_dir};
    std::sort(dirs.begin(), dirs.end());
    // The expected sections follow the sorted directories, since the computed name of .hidden may
    // fall anywhere among A, B and RODIR. That name is the one that reaches the last branch.
    for (const std::string &d : dirs) {
        if (d == "A") {
            for (const char *l : {"C:\\A\\\xFE", "C:\\A\\EMPTY\\\xFE"}) {
                want.push_back(MARK);
                want.push_back(l);
            }
        } else if (d == "B") {
            // A section lists files only. DEEP holds nothing but ER, so its section is the mark
            // and the path line, and ER gets a section of its own after it.
            for (auto l : std::vector<std::vector<std::string>>{{"C:\\B\\\xFE", "MIXED.CAS~"},
                                                                {"C:\\B\\DEEP\\\xFE"},
                                                                {"C:\\B\\DEEP\\ER\\\xFE", "X.C"},
                                                                {"C:\\B\\DEEP\\ER\\EST\\\xFE", "LEAF.TXT"}}) {
                want.push_back(MARK);
                want.insert(want.end(), l.begin(), l.end());
            }
        } else if (d == "RODIR") {
            want.push_back(MARK);
            want.push_back("C:\\RODIR\\\xFE");
        } else {
            want.push_back(MARK);
            want.push_back("C:\\" + d + "\\\xFE");
            want.push_back("INSIDE");
        }
    }
    // "Mixed.Case" is not 8.3: its extension has four letters.
    for (std::string &l : want)
        if (l == "MIXED.CAS~")
            l = dos::host::dos_name("Mixed.Case");
    EXPECT_EQ(read_file(c / "ZORNIK._C_"), dos_lines(want));
}

// A walk that fails leaves the earlier archive as it was but for its first
// line, the placeholder: by it /R would delete what /C was to record.
TEST(Create, WalkFailureLeavesTheEarlierArchiveOutOfForce)
{
    const std::string earlier = MARK + "\r\nC:\\\xFE\r\nZORNIK.LOG\r\nZORNIK._C_\r\n";
    // Eight names of eight characters with seven separators make 71 characters, or 74 with "C:\";
    // seven levels make 62, or 65. The expected message names the eighth level, so the seven above
    // it must have been entered.
    std::string deep = "DDDDDDD1/DDDDDDD2/DDDDDDD3/DDDDDDD4/DDDDDDD5/DDDDDDD6/DDDDDDD7/DDDDDDD8/";
    struct Case {
        const char *why;
        std::vector<std::string> tree;
        std::string err;  // the last line of standard error
    } cases[] = {
        {"a directory past the path limit",
         {deep},
         "zornik: cannot enter C:\\DDDDDDD1\\DDDDDDD2\\DDDDDDD3\\DDDDDDD4\\DDDDDDD5\\DDDDDDD6\\DDDDDDD7\\DDDDDDD8: "
         "File name too long\n"},
        {"a directory holding twins",
         {"W/", "W/Makefile", "W/makefile"},
         "zornik: cannot record C:\\W\\MAKEFILE: two host names meet as one DOS name: \"Makefile\", \"makefile\"\n"},
    };
    // Each case gets a fresh drive, so neither the tree nor the archive of one failure can reach
    // the next.
    for (const Case &k : cases) {
        TempDir c;
        make_tree(c.path(), k.tree);
        fixture::write_file(c / "ZORNIK._C_", earlier);
        fixture::Result r = launch_job(c.path(), "/C");
        EXPECT_EQ(r.status, 1) << k.why;
        EXPECT_EQ(r.out, BANNER + "In process ...\nERROR: Operating system error.\n") << k.why;
        // Only the end of standard error is compared, which leaves room for other lines before the
        // message.
        EXPECT_TRUE(ends_with(r.err, k.err)) << k.why;
        // The expected bytes are the draft line and then the earlier archive from its first line
        // end on, so a file that was truncated or partly rewritten fails here too.
        EXPECT_EQ(read_file(c / "ZORNIK._C_"), fixture::DRAFT + earlier.substr(MARK.size())) << k.why;
    }
}

// Twins in the root: /C cannot write an archive that tells them apart, and
// records nothing.
TEST(Create, TwinsAreNeverRecorded)
{
    TempDir c;
    make_tree(c.path(), {"Notes.txt", "NOTES.TXT"});
    // Taken before the run, so that the comparison at the end also catches an archive or log left
    // behind by the failed run.
    const std::vector<std::string> before = fixture::list_tree(c.path());
    fixture::Result r = run_zornik({"C:", "/C"}, {{'C', c.path()}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, BANNER + "In process ...\nERROR: Operating system error.\n");
    // The message gives the host names in byte order, capitals first, not in the order in which
    // the tree lists them.
    EXPECT_EQ(r.err, "zornik: cannot record C:\\NOTES.TXT: two host names meet as one DOS name: \"NOTES.TXT\", "
                     "\"Notes.txt\"\n");
    EXPECT_EQ(fixture::list_tree(c.path()), before);
}

// A directory that is gone by the time the archive is written stops the
// run there; the archive keeps every section written before it, and is not
// taken for an archive.
TEST(Create, SectionPassFailureKeepsWhatWasWritten)
{
    TempDir c;
    // The numbers all have five digits, so name order is number order: D10000 to D12999, then ZZZ
    // last. The many sections before ZZZ give the remover time to act between the creation of the
    // archive and the turn of ZZZ.
    std::vector<std::string> tree;
    for (int i = 0; i < 3000; i++)
        tree.push_back("D" + std::to_string(10000 + i) + "/");
    tree.push_back("ZZZ/");
    make_tree(c.path(), tree);

    int in = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(in, 0);
    // The watch is in place before the program starts, so the creation of the archive cannot slip
    // by. The fatal assertions also come before the thread exists: returning from the test with a
    // thread not yet joined would end the whole test program.
    ASSERT_GE(::inotify_add_watch(in, c.path().c_str(), IN_CREATE), 0);
    std::thread remover([&] {
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(in, buf, sizeof buf);
            if (n <= 0)
                return;
            // One read may return several events of different lengths. Each is a fixed header
            // followed by e->len bytes of name, padded with zeros, so the step to the next must
            // add both.
            for (char *p = buf; p < buf + n;) {
                auto *e = reinterpret_cast<inotify_event *>(p);
                // An event without a name has a len of 0 and no name bytes to read, hence the test
                // of len first.
                if (e->len && std::string(e->name) == "ZORNIK._C_") {
                    ::rmdir((c / "ZZZ").c_str());
                    return;
                }
                p += sizeof(inotify_event) + e->len;
            }
        }
    });
    fixture::Result r = launch_job(c.path(), "/C");
    // The thread uses the descriptor and the test's locals by reference, so it must have ended
    // before the descriptor is closed.
    remover.join();
    ::close(in);

    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_with(r.out, "\nERROR: Operating system error.\n"));
    std::string archive = read_file(c / "ZORNIK._C_");
    // D12999 is the last directory before ZZZ, so its section must be complete and nothing of the
    // next may follow.
    EXPECT_TRUE(ends_with(archive, dos_lines({MARK, "C:\\D12999\\\xFE"})))
        << "the archive ends with the section before the one that failed";
    // What /C wrote is not acted on.
    for (const char *option : {"/M", "/R"}) {
        // Both options must refuse the archive before doing any work: /R in particular would
        // otherwise judge the drive by an incomplete record.
        fixture::Result after = run_zornik({"C:", option}, {{'C', c.path()}});
        EXPECT_EQ(after.status, 1) << option;
        EXPECT_EQ(after.out, BANNER + "In process ...\nERROR: Archive incorrect.\n") << option;
    }
    // Counted after /M and /R have both run, so a directory deleted by either would show.
    EXPECT_EQ(fixture::list_tree(c.path()).size(), 3000u + 2);
}

TEST(Create, AnEmptyDriveStillListsItsRoot)
{
    TempDir c;
    fixture::Result r = launch_job(c.path(), "/C");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, created_c(1));
    // The log has its line although the drive holds none, while the archive is listed as a file
    // that the walk found.
    EXPECT_EQ(read_file(c / "ZORNIK._C_"), dos_lines({MARK, "C:\\\xFE", "ZORNIK.LOG", "ZORNIK._C_"}));
}

TEST(Create, AnotherDriveAndAGapAmongTheDrives)
{
    TempDir c, d, e;
    make_tree(e.path(), {"E.TXT"});
    fixture::Result r = run_zornik({"E:", "/C"}, {{'C', c.path()}, {'D', d.path()}, {'E', e.path()}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, fixture::finished(2, "E:\\ZORNIK._E_"));
    EXPECT_EQ(read_file(e / "ZORNIK._E_"), dos_lines({MARK, "E:\\\xFE", "ZORNIK.LOG", "E.TXT", "ZORNIK._E_"}));
    // The archive goes to the drive named on the command line, not to the first one mapped.
    EXPECT_FALSE(fixture::exists(c / "ZORNIK._C_"));

    // Without D: three drives count from A:, so the command line offers C:
    // and D:; D: has no folder, and E: lies beyond the offer. Each gets the
    // usage text and a line that says why.
    std::map<char, std::string> gap = {{'C', c.path()}, {'E', e.path()}};
    r = run_zornik({"D:", "/C"}, gap);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("Usage: ZORNIK.EXE"), std::string::npos);
    EXPECT_EQ(r.err, "zornik: drive D: is not mapped (ZORNIK_DRIVE_D); mapped: C:, E:\n");
    EXPECT_FALSE(fixture::exists(c / "ZORNIK._C_")) << "nothing runs on the start drive instead";
    // E: does have a folder here, so this refusal rests on the count alone: two mapped drives give
    // two letters, C: and D:, and E: would be the third.
    r = run_zornik({"E:", "/R"}, gap);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("Usage: ZORNIK.EXE"), std::string::npos);
    EXPECT_EQ(r.err, "zornik: drive E: is out of reach: the command line offers one letter for each "
                     "mapped drive, from C: on, and D: is not mapped (ZORNIK_DRIVE_D); mapped: C:, "
                     "E:\n");
}

TEST(Create, WithRemoveOrMissedOnlyTheArchiveIsMade)
{
    TempDir c;
    make_tree(c.path(), {"NEW.TXT"});
    // /C stands between the other two, so it must win by what it is and not by being first or
    // last.
    fixture::Result r = run_zornik({"C:", "/R", "/C", "/M"}, {{'C', c.path()}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, created_c(2));
    EXPECT_TRUE(fixture::exists(c / "NEW.TXT"));
    // /R and /M write a log, so its absence shows that neither of them ran.
    EXPECT_FALSE(fixture::exists(c / "ZORNIK.LOG"));
}
