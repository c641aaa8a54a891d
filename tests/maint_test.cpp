// /R end to end: what goes, what stays, the log, and the failures, on real
// trees with the built program.
#include <gtest/gtest.h>

#include "platform/linux/testing.h"
#include "run.h"
#include "session.h"
#include "texts.h"
#include "tree.h"

using fixture::MARK;
using fixture::HEADER;
using fixture::launch_job;
using fixture::FILE_GONE;
using fixture::DIR_GONE;
using fixture::spin;
using fixture::BANNER;
using fixture::dos_lines;
using fixture::list_tree;
using fixture::make_tree;
using fixture::read_file;
using fixture::run_zornik;
using fixture::TempDir;

namespace {

// Takes the list by value, so the caller's copy stays as recorded, and sorts after adding, because
// the result is compared entry by entry with a sorted list.
std::vector<std::string> plus(std::vector<std::string> tree, const std::string &entry)
{
    tree.push_back(entry);
    std::sort(tree.begin(), tree.end());
    return tree;
}

}  // namespace

TEST(Maintenance, NothingToDelete)
{
    TempDir c;
    make_tree(c.path(), {"CONFIG.SYS", "DOS/", "DOS/EDIT.COM", "ZORNIK.LOG=old log"});
    ASSERT_EQ(launch_job(c.path(), "/C").status, 0);
    std::vector<std::string> before = list_tree(c.path());
    // /R counts the entries it meets on the drive, where /M counts archive lines. That takes in
    // "." and ".." below the root and the run's own archive and log, hence 4 + 3.
    fixture::Result r = launch_job(c.path(), "/R");
    EXPECT_EQ(r.status, 0) << r.err;
    // Root: CONFIG.SYS, DOS, ZORNIK.LOG, ZORNIK._C_; DOS: ".", "..", EDIT.COM.
    EXPECT_EQ(r.out, fixture::finished(7, "C:\\ZORNIK.LOG"));
    EXPECT_EQ(read_file(c / "ZORNIK.LOG"), HEADER + "[EOF]\r\n");
    // Holds although the log's text has changed: the list shows entries, not file contents.
    EXPECT_EQ(list_tree(c.path()), before);
}

TEST(Maintenance, EverythingUnlistedGoesAndTheDriveComesBackToItsArchive)
{
    TempDir c, outside;
    // Put behind a link in the tree below. If /R walked through the link as through a directory,
    // keep.txt and sub would go.
    make_tree(outside.path(), {"keep.txt=outside", "sub/"});
    make_tree(c.path(),
              {"CONFIG.SYS", "DOS/", "DOS/EDIT.COM", "DOS/KEEP.RO [ro]", "WORK/", "WORK/NOTES.TXT", "WORK/EMPTY/"});
    ASSERT_EQ(launch_job(c.path(), "/C").status, 0);
    std::vector<std::string> recorded = list_tree(c.path());
    std::vector<std::string> outside_before = list_tree(outside.path());

    // Made after /C, so none of it is listed. RODIR/F comes before RODIR/ [ro], so that the file
    // is in place before its directory becomes read-only.
    make_tree(c.path(), {
                            "NEW.TXT",  // a new file in the root
                            ".secret",  // hidden
                            ".cache/",
                            ".cache/blob",  // a hidden directory
                            "RO.NEW [ro]",  // read-only
                            "RODIR/F",
                            "RODIR/ [ro]",  // a read-only directory with a file
                            "TREE/A.TXT",
                            "TREE/SUB/B.TXT",
                            "TREE/SUB/DEEP/C.TXT",
                            "TREE/SUB2/",
                            "TREE/Z.TXT",
                            "DOS/NOTES.TXT",            // listed, but only in WORK's section
                            "WORK/ADDED.TXT",           // a new file below the root
                            "WORK/Long File Name.txt",  // a long host name
                            "WORK/EMPTY/X.TMP",         // in a listed directory without file lines
                            "OUTLINK -> " + outside.path(),
                        });
    fixture::Result r = launch_job(c.path(), "/R");
    EXPECT_EQ(r.status, 0) << r.err;
    // The 47 steps are 12 entries in the root with the log, 5 in DOS, 6 in WORK, 3 in WORK\EMPTY,
    // 3 in .cache, 3 in RODIR, 6 in TREE, 4 in SUB, 3 in DEEP and 2 in SUB2. OUTLINK counts once,
    // in the root, and adds nothing from its target.
    EXPECT_EQ(r.out, fixture::finished(47, "C:\\ZORNIK.LOG"));
    // Contents go before their directory, which must be empty to be removed: C.TXT, then DEEP,
    // then SUB, and TREE last. Host names that do not fit the 8.3 form are logged by a short name,
    // and that name sets their place, so .cache comes first as C~LW4MW1. The link is logged as a
    // file.
    EXPECT_EQ(read_file(c / "ZORNIK.LOG"), HEADER + dos_lines({
                                                        FILE_GONE + "C:\\C~LW4MW1\\BLOB",
                                                        DIR_GONE + "C:\\C~LW4MW1",
                                                        FILE_GONE + "C:\\DOS\\NOTES.TXT",
                                                        FILE_GONE + "C:\\NEW.TXT",
                                                        FILE_GONE + "C:\\OUTLINK",
                                                        FILE_GONE + "C:\\RO.NEW",
                                                        FILE_GONE + "C:\\RODIR\\F",
                                                        DIR_GONE + "C:\\RODIR",
                                                        FILE_GONE + "C:\\S~BXVADX",
                                                        FILE_GONE + "C:\\TREE\\A.TXT",
                                                        FILE_GONE + "C:\\TREE\\SUB\\B.TXT",
                                                        FILE_GONE + "C:\\TREE\\SUB\\DEEP\\C.TXT",
                                                        DIR_GONE + "C:\\TREE\\SUB\\DEEP",
                                                        DIR_GONE + "C:\\TREE\\SUB",
                                                        DIR_GONE + "C:\\TREE\\SUB2",
                                                        FILE_GONE + "C:\\TREE\\Z.TXT",
                                                        DIR_GONE + "C:\\TREE",
                                                        FILE_GONE + "C:\\WORK\\ADDED.TXT",
                                                        FILE_GONE + "C:\\WORK\\EMPTY\\X.TMP",
                                                        FILE_GONE + "C:\\WORK\\L~O104ZC.TXT",
                                                        "[EOF]",
                                                    }));
    EXPECT_EQ(list_tree(c.path()), plus(recorded, "f ZORNIK.LOG"))
        << "what /C recorded, the read-only file with its attribute, and the log";
    EXPECT_EQ(list_tree(outside.path()), outside_before) << "the link went, not its target";
}

TEST(Maintenance, TwiceInARowDeletesNothingTheSecondTime)
{
    TempDir c;
    make_tree(c.path(), {"A/", "A/B.TXT"});
    ASSERT_EQ(launch_job(c.path(), "/C").status, 0);
    make_tree(c.path(), {"A/NEW/", "A/NEW/X", "Y"});
    ASSERT_EQ(launch_job(c.path(), "/R").status, 0);
    std::vector<std::string> after_first = list_tree(c.path());
    fixture::Result r = launch_job(c.path(), "/R");
    EXPECT_EQ(r.status, 0);
    // Each run starts its log afresh: the first run's lines for A\NEW, its file X and Y are gone.
    EXPECT_EQ(read_file(c / "ZORNIK.LOG"), HEADER + "[EOF]\r\n");
    EXPECT_EQ(list_tree(c.path()), after_first);
}

// Archives as a user might have edited them, each over its own tree.
TEST(Maintenance, EditedArchivesDecideByTheirOwnSectionsOnly)
{
    struct Case {
        const char *why;
        std::vector<std::string> tree;
        std::vector<std::string> archive;  // lines; a last entry "<no end>" drops the last line end
        std::vector<std::string> log;      // entries before "[EOF]"
    } cases[] = {
        {"a file line that differs only in case lists nothing",
         {"DOS/", "DOS/EDIT.COM", "DOS/HELP.TXT"},
         {MARK, "C:\\\xFE", "ZORNIK.LOG", "ZORNIK._C_", MARK, "C:\\DOS\\\xFE", "Edit.com", "HELP.TXT"},
         {FILE_GONE + "C:\\DOS\\EDIT.COM"}},
        {"the archive's last line counts without a line end",
         {"DOS/", "DOS/EDIT.COM", "DOS/HELP.TXT"},
         {MARK, "C:\\\xFE", "ZORNIK.LOG", "ZORNIK._C_", MARK, "C:\\DOS\\\xFE", "HELP.TXT", "EDIT.COM", "<no end>"},
         {}},
        {"of two sections of one directory the first decides",
         {"DOS/", "DOS/EDIT.COM", "DOS/HELP.TXT"},
         {MARK, "C:\\\xFE", "ZORNIK.LOG", "ZORNIK._C_", MARK, "C:\\DOS\\\xFE", "EDIT.COM", MARK, "C:\\DOS\\\xFE",
          "HELP.TXT"},
         {FILE_GONE + "C:\\DOS\\HELP.TXT"}},
        {"a path line without its backslash lists no directory",
         {"DOS/", "DOS/EDIT.COM"},
         {MARK, "C:\\\xFE", "ZORNIK.LOG", "ZORNIK._C_", MARK, "C:\\DOS\xFE", "EDIT.COM"},
         {FILE_GONE + "C:\\DOS\\EDIT.COM", DIR_GONE + "C:\\DOS"}},
        {"the run's own archive and log stay even when the archive forgets them",
         {"OLD.TXT"},
         {MARK, "C:\\\xFE", "OLD.TXT"},
         {}},
    };
    for (const Case &k : cases) {
        TempDir c;
        make_tree(c.path(), k.tree);
        std::vector<std::string> lines = k.archive;
        // dos_lines ends each line, so a missing last line end needs a marker. It must come off
        // before the conversion, or it would become a file line of the archive. back() needs at
        // least one line, which each case has.
        bool no_end = lines.back() == "<no end>";
        if (no_end)
            lines.pop_back();
        std::string bytes = dos_lines(lines);
        // Cuts the CR and LF of the last line, so that the archive ends in the bare name EDIT.COM.
        if (no_end)
            bytes.resize(bytes.size() - 2);
        fixture::write_file(c / "ZORNIK._C_", bytes);
        fixture::Result r = launch_job(c.path(), "/R");
        EXPECT_EQ(r.status, 0) << k.why << r.out;
        std::vector<std::string> log = k.log;
        log.push_back("[EOF]");
        EXPECT_EQ(read_file(c / "ZORNIK.LOG"), HEADER + dos_lines(log)) << k.why;
        // /R only reads the archive. The comparison is byte for byte, so even a missing last line
        // end has to stay missing.
        EXPECT_EQ(read_file(c / "ZORNIK._C_"), bytes) << k.why;
    }
}

TEST(Maintenance, FailuresStopTheRunAndSayWhatWasDone)
{
    struct Case {
        const char *why;
        std::vector<std::string> tree;
        const char *archive;  // 0: none
        // The 8 steps of the last case are B.TXT, the "." and ".." of WORK, the three entries in
        // KEEP, then KEEP and OLD.TXT. WORK itself adds none, because its removal fails.
        std::string out;      // after the banner
        // The whole file, header included. No case ends in [EOF], which is how the log of a run
        // that broke off differs from a complete one.
        std::string log;
        // In the last case KEEP has a section and WORK has none, so KEEP stays and WORK cannot be
        // removed, while OLD.TXT beside it is already gone. In the others nothing may go, above
        // all not with an archive for D:, by which every file on C would be unlisted.
        std::vector<std::string> left;  // the tree afterwards, but for the archive and log
        std::string err;                // standard error: what failed, where and why
    } cases[] = {
        {"no archive: nothing is deleted, and the earlier log is out of force",
         {"A.TXT"},
         nullptr,
         "\nERROR: Archive not found.\n",
         HEADER,
         {"f A.TXT"},
         "zornik: cannot find C:\\ZORNIK._C_: No such file or directory\n"},
        {"a wrong first line: a log of the header alone",
         {"A.TXT"},
         "not a marker\r\nC:\\\xFE\r\n",
         "In process ...\nERROR: Archive incorrect.\n",
         HEADER,
         {"f A.TXT"},
         "zornik: cannot read C:\\ZORNIK._C_: its first line is not a section marker line\n"},
        {"no section for the drive's root: not this drive's archive",
         {"A.TXT"},
         "\xF9_DIR_\xF9\r\nD:\\\xFE\r\nA.TXT\r\n",
         "In process ...\nERROR: Archive incorrect.\n",
         HEADER,
         {"f A.TXT"},
         "zornik: cannot read C:\\ZORNIK._C_: it has no section for the drive's root\n"},
        {"an unlisted directory holding a listed one: its other contents go, then error 2",
         {"WORK/", "WORK/KEEP/", "WORK/KEEP/K.TXT", "WORK/OLD.TXT", "B.TXT"},
         "\xF9_DIR_\xF9\r\nC:\\\xFE\r\nZORNIK.LOG\r\nZORNIK._C_\r\n\xF9_DIR_\xF9\r\nC:\\WORK\\KEEP\\\xFE\r\nK.TXT\r\n",
         "In process ..." + spin(8) + "\nERROR: Operating system error.\n",
         HEADER + dos_lines({FILE_GONE + "C:\\B.TXT", FILE_GONE + "C:\\WORK\\OLD.TXT"}),
         {"d WORK/", "d WORK/KEEP/", "f WORK/KEEP/K.TXT"},
         "zornik: cannot remove C:\\WORK: Directory not empty\n"},
    };
    for (const Case &k : cases) {
        TempDir c;
        make_tree(c.path(), k.tree);
        fixture::write_file(c / "ZORNIK.LOG", "earlier log");
        if (k.archive)
            fixture::write_file(c / "ZORNIK._C_", k.archive);
        fixture::Result r = launch_job(c.path(), "/R");
        EXPECT_EQ(r.status, 1) << k.why;
        EXPECT_EQ(r.out, BANNER + k.out) << k.why;
        EXPECT_EQ(r.err, k.err) << k.why;
        // Deletions made before the failure are in the log, so it still tells what was removed.
        EXPECT_EQ(read_file(c / "ZORNIK.LOG"), k.log) << k.why;
        EXPECT_EQ(fixture::list_drive(c.path()), k.left) << k.why;
    }
}

// A drive whose short names may change (a DOS host folder or network
// drive) is refused before anything is opened, written or deleted: a name
// of the archive could by now stand for another entry.
TEST(Maintenance, RefusesADriveWhoseShortNamesMayChange)
{
    TempDir c;
    make_tree(c.path(), {"CONFIG.SYS", "NEW.TXT", "ZORNIK.LOG=earlier log"});
    // The archive is in order and leaves out only NEW.TXT, which a run on an ordinary drive would
    // delete. So the refusal can come only from the drive.
    fixture::write_file(c / "ZORNIK._C_", dos_lines({MARK, "C:\\\xFE", "ZORNIK.LOG", "CONFIG.SYS", "ZORNIK._C_"}));
    std::vector<std::string> before = list_tree(c.path());
    // Runs the job inside the test process, because the host setting made below belongs to this
    // process and would not reach a separately started program.
    fixture::Session s;
    s.map('C', c.path());
    dos::host::set_changing_names('C');
    // Two different numbers: run() gives 2, the operating system error, while the exit status is 1
    // as for the other failures.
    EXPECT_EQ(s.run("/R"), 2);
    EXPECT_EQ(s.exit_status, 1);
    EXPECT_EQ(s.console, BANNER + "\nERROR: Operating system error.\n");
    EXPECT_EQ(s.warnings, "zornik: cannot maintain C:\\: its short names may change (not a FAT drive)\n");
    EXPECT_EQ(list_tree(c.path()), before) << "NEW.TXT stays";
    // In the failures above the old log is replaced by a new header. Here it keeps its text, as
    // the refusal comes before the log is opened.
    EXPECT_EQ(read_file(c / "ZORNIK.LOG"), "earlier log");
}
