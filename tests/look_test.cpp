// /M end to end: every recorded directory and file that is gone gets a miss
// line, nothing else does, and nothing on the drive changes but the log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "platform/linux/host.h"
#include "run.h"
#include "texts.h"
#include "tree.h"

using fixture::MARK;
using fixture::HEADER;
using fixture::launch_job;
using fixture::MISS_DIR;
using fixture::MISS_FILE;
using fixture::BANNER;
using fixture::dos_lines;
using fixture::list_tree;
using fixture::make_tree;
using fixture::read_file;
using fixture::run_zornik;
using fixture::TempDir;

namespace {

// Gives the whole standard output of a finished run, with the log in the root of C, so a wrong
// step count fails a test just as a wrong message does.
std::string done(int steps)
{
    return fixture::finished(steps, "C:\\ZORNIK.LOG");
}

}  // namespace

TEST(Missed, AnUnchangedDriveHasNothingToReport)
{
    TempDir c;
    make_tree(c.path(), {"A.TXT", "D/", "D/B.TXT", "D/E/"});
    ASSERT_EQ(launch_job(c.path(), "/C").status, 0);
    std::vector<std::string> before = list_tree(c.path());
    // /M takes one step for each section and one for each file line: 4 + 2 + 1 makes 7. Two of the
    // three file lines in the root are not from the tree made above.
    fixture::Result r = launch_job(c.path(), "/M");
    EXPECT_EQ(r.status, 0) << r.err;
    // Root: the directory and three file lines; D: one and one; D\E: one.
    EXPECT_EQ(r.out, done(7));
    EXPECT_EQ(read_file(c / "ZORNIK.LOG"), HEADER + "[EOF]\r\n");
    before.push_back("f ZORNIK.LOG");
    // Lists are compared entry by entry, and the new one does not belong at the end: "f
    // ZORNIK.LOG" sorts before "f ZORNIK._C_".
    std::sort(before.begin(), before.end());
    EXPECT_EQ(list_tree(c.path()), before) << "nothing but the log changes";
}

TEST(Missed, WhatIsGoneIsReportedAndWhatIsThereIsNot)
{
    TempDir c;
    make_tree(c.path(), {"NOTES.TXT", "WORK/NOTES.TXT", "WORK/KEEP.TXT", "GAMES/PLAY.EXE", "GAMES/SCORES.DAT",
                         "GAMES/SAVE/SLOT1.SAV", "DOS/EDIT.COM", "DOS/ro.txt [ro]", "DOS/.hidden", "DOS/Readme.txt"});
    ASSERT_EQ(launch_job(c.path(), "/C").status, 0);
    ::unlink((c / "NOTES.TXT").c_str());
    ::unlink((c / "WORK/NOTES.TXT").c_str());
    // This takes away two directories and three files. Each of the five still gets its own line,
    // since /M tests every recorded path and does not stop at a missing parent.
    std::filesystem::remove_all(c / "GAMES");
    ::unlink((c / "DOS/EDIT.COM").c_str());
    ::mkdir((c / "DOS/EDIT.COM").c_str(), 0755);  // a directory where a file was
    ::rename((c / "DOS/Readme.txt").c_str(), (c / "DOS/README.TXT").c_str());
    // These are on the drive but not in the archive. /M goes by the archive, so they add neither a
    // line nor a step.
    make_tree(c.path(), {"NEW.TXT", "WORK/NEW.TXT"});

    fixture::Result r = launch_job(c.path(), "/M");
    EXPECT_EQ(r.status, 0) << r.err;
    // Sections root, DOS, GAMES, GAMES\SAVE, WORK with 3, 4, 2, 1, 2 files.
    EXPECT_EQ(r.out, done(17));
    // Lines come in archive order, a missing directory ahead of its files. DOS has none: a
    // directory named EDIT.COM is enough for the recorded name to count as there, and so is
    // README.TXT for the renamed Readme.txt.
    EXPECT_EQ(read_file(c / "ZORNIK.LOG"), HEADER + dos_lines({
                                                        MISS_FILE + "C:\\NOTES.TXT",
                                                        MISS_DIR + "C:\\GAMES",
                                                        MISS_FILE + "C:\\GAMES\\PLAY.EXE",
                                                        MISS_FILE + "C:\\GAMES\\SCORES.DAT",
                                                        MISS_DIR + "C:\\GAMES\\SAVE",
                                                        MISS_FILE + "C:\\GAMES\\SAVE\\SLOT1.SAV",
                                                        MISS_FILE + "C:\\WORK\\NOTES.TXT",
                                                        "[EOF]",
                                                    }));
}

TEST(Missed, TheArchivesEndAndEmptySections)
{
    struct Case {
        const char *why;
        std::string archive;
        // One step for each section and one for each file line that has its line end. The first
        // case has two of both, so 4; without the last line end it is 3.
        int steps;
        std::vector<std::string> log;
        // clang-format off
    } cases[] = {
        {"a last file line with its line end",
         dos_lines({MARK, "C:\\\xFE", "ZORNIK.LOG", MARK, "C:\\DOS\\\xFE", "GONE.TXT"}), 4,
         {MISS_FILE + "C:\\DOS\\GONE.TXT"}},
        {"a last file line without one: tested, with no step of its own",
         dos_lines({MARK, "C:\\\xFE", "ZORNIK.LOG", MARK, "C:\\DOS\\\xFE"}) + "GONE.TXT", 3,
         {MISS_FILE + "C:\\DOS\\GONE.TXT"}},
        {"a last section without file lines: no file test",
         dos_lines({MARK, "C:\\\xFE", "ZORNIK.LOG", MARK, "C:\\GONE\\\xFE"}), 3, {MISS_DIR + "C:\\GONE"}},
        {"a section without file lines between two",
         dos_lines({MARK, "C:\\\xFE", MARK, "C:\\DOS\\\xFE", MARK, "C:\\GONE\\\xFE", "X"}), 4,
         {MISS_DIR + "C:\\GONE", MISS_FILE + "C:\\GONE\\X"}},
        {"the root is never reported",
         dos_lines({MARK, "C:\\\xFE", "ZORNIK.LOG"}), 2, {}},
    };
    // clang-format on
    for (const Case &k : cases) {
        TempDir c;
        make_tree(c.path(), {"DOS/"});
        // Written directly, because the cases depend on the exact bytes at the archive's end.
        // Where ZORNIK.LOG is listed it does not exist yet, but it is not missed: the run creates
        // its log before it tests names.
        fixture::write_file(c / "ZORNIK._C_", k.archive);
        fixture::Result r = launch_job(c.path(), "/M");
        EXPECT_EQ(r.status, 0) << k.why;
        EXPECT_EQ(r.out, done(k.steps)) << k.why;
        std::vector<std::string> log = k.log;
        log.push_back("[EOF]");
        EXPECT_EQ(read_file(c / "ZORNIK.LOG"), HEADER + dos_lines(log)) << k.why;
    }
}

// The earlier log goes out of force first: what is left ends as no
// finished run's log does.
TEST(Missed, AnUnreadableArchiveLeavesNoFinishedLog)
{
    struct Case {
        const char *why;
        const char *archive;  // 0: none
        std::string out;
        std::string err;
    } cases[] = {
        {"no archive", nullptr, "\nERROR: Archive not found.\n",
         "zornik: cannot find C:\\ZORNIK._C_: No such file or directory\n"},
        {"a wrong first line", "C:\\\xFE\r\n", "In process ...\nERROR: Archive incorrect.\n",
         "zornik: cannot read C:\\ZORNIK._C_: its first line is not a section marker line\n"},
        {"an empty archive", "", "In process ...\nERROR: Archive incorrect.\n",
         "zornik: cannot read C:\\ZORNIK._C_: its first line is not a section marker line\n"},
    };
    for (const Case &k : cases) {
        TempDir c;
        fixture::write_file(c / "ZORNIK.LOG", "\r\nan earlier log\x1A");
        // Tests the pointer, not the text, so the empty archive is still written and fails as
        // incorrect, not as missing.
        if (k.archive)
            fixture::write_file(c / "ZORNIK._C_", k.archive);
        fixture::Result r = launch_job(c.path(), "/M");
        EXPECT_EQ(r.status, 1) << k.why;
        EXPECT_EQ(r.out, BANNER + k.out) << k.why;
        EXPECT_EQ(r.err, k.err) << k.why;
        // The header is written before the archive is read, so it stands alone in all three cases.
        // A finished run would have added [EOF], even with nothing to report.
        EXPECT_EQ(read_file(c / "ZORNIK.LOG"), HEADER) << k.why;
    }
}

// An edited archive cannot make the report look outside its drive: paths
// are tested as they resolve inside it.
TEST(Missed, PathsThatTryToLeaveTheDrive)
{
    TempDir c, d, outside;
    make_tree(outside.path(), {"SECRET.TXT"});
    make_tree(d.path(), {"D.TXT"});
    make_tree(c.path(), {"TOP.TXT", "LINK -> " + outside.path(), "IN/"});
    std::vector<std::string> outside_before = list_tree(outside.path());
    // The root is as far up as ".." goes: ..\..\SECRET.TXT becomes C:\SECRET.TXT, which is
    // missing, while ..\TOP.TXT and C:\IN\..\..\TOP.TXT become C:\TOP.TXT, which is there.
    fixture::write_file(c / "ZORNIK._C_",
                        dos_lines({MARK, "C:\\\xFE", "..\\..\\SECRET.TXT", "..\\TOP.TXT", MARK, "C:\\LINK\\\xFE",
                                   "SECRET.TXT", MARK, "C:\\IN\\..\\..\\\xFE", "TOP.TXT", MARK, "D:\\\xFE", "D.TXT"}));
    fixture::Result r = run_zornik({"C:", "/M"}, {{'C', c.path()}, {'D', d.path()}});
    EXPECT_EQ(r.status, 0) << r.err;
    // Paths are logged as the archive spells them, not as resolved. The files behind LINK and on
    // D: do exist, but they count as missing because they do not lie on C itself. C:\LINK gets no
    // line of its own.
    EXPECT_EQ(read_file(c / "ZORNIK.LOG"), HEADER + dos_lines({
                                                        MISS_FILE + "C:\\..\\..\\SECRET.TXT",
                                                        MISS_FILE + "C:\\LINK\\SECRET.TXT",
                                                        MISS_FILE + "D:\\D.TXT",
                                                        "[EOF]",
                                                    }));
    EXPECT_EQ(list_tree(outside.path()), outside_before);
}
