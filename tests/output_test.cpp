// The run's own output as a file of the drive: /R keeps the file that
// standard output or standard error writes to, and no job reads or writes
// its archive or log through that file. And where standard error shows
// among standard output's texts, the failure line stands on a line of its
// own.
#include <gtest/gtest.h>
#include <unistd.h>

#include "assertions.h"
#include "run.h"
#include "texts.h"
#include "tree.h"

using fixture::BANNER;
using fixture::dos_lines;
using fixture::FILE_GONE;
using fixture::HEADER;
using fixture::HIDE;
using fixture::launch_zornik;
using fixture::Launch;
using fixture::list_tree;
using fixture::make_tree;
using fixture::MARK;
using fixture::read_file;
using fixture::SHOW;
using fixture::spin;
using fixture::TempDir;

namespace {

// The archive of a drive that holds KEEP.TXT alone.
const std::string KEEP_ARCHIVE = dos_lines({MARK, "C:\\\xFE", "ZORNIK.LOG", "KEEP.TXT", "ZORNIK._C_"});

}  // namespace

// /R with its output redirected into a file of the drive that the archive
// does not list: that file, and the directories that hold it, stay and are
// not logged; everything else unlisted goes.
TEST(OwnOutput, MaintenanceKeepsTheFileItsOutputGoesTo)
{
    struct Case {
        const char *why;
        const char *out;  // standard output into this file of the drive; 0: a pipe
        const char *err;  // standard error likewise
        std::vector<std::string> logged;
        std::vector<std::string> left;  // but for the archive and the log
    } cases[] = {
        {"standard output in the root",
         "RUN.TXT",
         nullptr,
         {"C:\\NEW.TMP", "C:\\TMP\\A.TMP", "C:\\TMP"},
         {"f KEEP.TXT", "f RUN.TXT"}},
        {"standard output in an unlisted directory",
         "TMP/RUN.TXT",
         nullptr,
         {"C:\\NEW.TMP", "C:\\TMP\\A.TMP"},
         {"d TMP/", "f KEEP.TXT", "f TMP/RUN.TXT"}},
        {"standard error",
         nullptr,
         "TMP/ERR.TXT",
         {"C:\\NEW.TMP", "C:\\TMP\\A.TMP"},
         {"d TMP/", "f KEEP.TXT", "f TMP/ERR.TXT"}},
    };
    for (const Case &k : cases) {
        TempDir c;
        make_tree(c.path(), {"KEEP.TXT", "NEW.TMP", "TMP/", "TMP/A.TMP"});
        fixture::write_file(c / "ZORNIK._C_", KEEP_ARCHIVE);
        Launch how;
        if (k.out)
            how.out_file = c / k.out;
        if (k.err)
            how.err_file = c / k.err;
        fixture::Result r = launch_zornik({"C:", "/R"}, {{'C', c.path()}}, how);
        EXPECT_EQ(r.status, 0) << k.why << r.err;
        std::vector<std::string> log;
        for (const std::string &p : k.logged)
            log.push_back((p == "C:\\TMP" ? fixture::DIR_GONE : FILE_GONE) + p);
        log.push_back("[EOF]");
        EXPECT_EQ(read_file(c / "ZORNIK.LOG"), HEADER + dos_lines(log)) << k.why;
        // Nine entries in all: the root's five, TMP's "." and ".." and two.
        EXPECT_EQ(k.out ? read_file(c / k.out) : r.out, fixture::finished(9, "C:\\ZORNIK.LOG")) << k.why;
        EXPECT_EQ(fixture::list_drive(c.path()), k.left) << k.why;
    }
}

// Among many unlisted files, whose statuses reader threads take ahead of
// the walk, the output stays all the same.
TEST(OwnOutput, TheOutputAmongManyFilesStays)
{
    TempDir c;
    std::vector<std::string> tree = {"KEEP.TXT", "TMP/"}, log;
    for (int f = 0; f < 60; f++) {
        std::string name = "F" + std::to_string(100 + f) + ".TMP";
        tree.push_back("TMP/" + name);
        log.push_back(FILE_GONE + "C:\\TMP\\" + name);
    }
    make_tree(c.path(), tree);
    fixture::write_file(c / "ZORNIK._C_",
                        dos_lines({MARK, "C:\\\xFE", "ZORNIK.LOG", "KEEP.TXT", "ZORNIK._C_", MARK, "C:\\TMP\\\xFE"}));
    Launch how;
    how.out_file = c / "TMP/F130.TMP";
    fixture::Result r = launch_zornik({"C:", "/R"}, {{'C', c.path()}}, how);
    EXPECT_EQ(r.status, 0) << r.err;
    log.erase(log.begin() + 30);
    log.push_back("[EOF]");
    EXPECT_EQ(read_file(c / "ZORNIK.LOG"), HEADER + dos_lines(log));
    EXPECT_EQ(list_tree(c / "TMP"), std::vector<std::string>{"f F130.TMP"});
}

// The same file known by another name: a hard link on the drive to the file
// that standard output writes to, wherever that lies.
TEST(OwnOutput, AHardLinkToTheOutputStays)
{
    TempDir c, outside;
    make_tree(c.path(), {"KEEP.TXT", "NEW.TMP"});
    fixture::write_file(c / "ZORNIK._C_", KEEP_ARCHIVE);
    fixture::write_file(outside / "run.txt", "");
    ASSERT_EQ(::link((outside / "run.txt").c_str(), (c / "LINKED.TXT").c_str()), 0);
    Launch how;
    how.out_file = outside / "run.txt";
    how.out_append = true;
    fixture::Result r = launch_zornik({"C:", "/R"}, {{'C', c.path()}}, how);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(c / "ZORNIK.LOG"), HEADER + dos_lines({FILE_GONE + "C:\\NEW.TMP", "[EOF]"}));
    EXPECT_TRUE(fixture::exists(c / "LINKED.TXT"));
}

// The archive or the log that a job would read or write is the file its
// own output goes to ("> ZORNIK.LOG", ">> ZORNIK._C_"): error 1 before that
// file is opened, with the reason on standard error, and nothing deleted.
// Appended output shows that the file kept what it held.
TEST(OwnOutput, TheArchiveOrLogIsNeverTheOutput)
{
    struct Case {
        const char *why;
        const char *option;
        const char *file;  // standard output into it
        bool append;
        const char *err_file;  // standard error into it instead
    } cases[] = {
        {"/R > ZORNIK.LOG", "/R", "ZORNIK.LOG", false, nullptr},
        {"/R >> ZORNIK.LOG", "/R", "ZORNIK.LOG", true, nullptr},
        {"/R 2> ZORNIK.LOG", "/R", nullptr, false, "ZORNIK.LOG"},
        {"/R >> ZORNIK._C_", "/R", "ZORNIK._C_", true, nullptr},
        {"/M >> ZORNIK.LOG", "/M", "ZORNIK.LOG", true, nullptr},
        {"/M >> ZORNIK._C_", "/M", "ZORNIK._C_", true, nullptr},
    };
    for (const Case &k : cases) {
        TempDir c;
        make_tree(c.path(), {"KEEP.TXT", "NEW.TMP"});
        fixture::write_file(c / "ZORNIK._C_", KEEP_ARCHIVE);
        fixture::write_file(c / "ZORNIK.LOG", "earlier log\r\n");
        std::string earlier = read_file(c / (k.file ? k.file : k.err_file));
        Launch how;
        if (k.file)
            how.out_file = c / k.file;
        how.out_append = k.append;
        if (k.err_file)
            how.err_file = c / k.err_file;
        fixture::Result r = launch_zornik({"C:", k.option}, {{'C', c.path()}}, how);
        EXPECT_EQ(r.status, 1) << k.why;
        std::string name = k.file ? k.file : k.err_file;
        std::string line = "zornik: cannot open C:\\" + name + ": it is this run's standard " +
                           (k.file ? "output" : "error") + "\n";
        std::string got = read_file(c / name);
        if (k.file) {
            EXPECT_EQ(r.err, line) << k.why;
            EXPECT_TRUE(fixture::ends_with(got, "\nERROR: Destination file did not create.\n")) << k.why;
        } else {
            EXPECT_EQ(got, line) << k.why;
        }
        if (k.append) {
            EXPECT_EQ(got.substr(0, earlier.size()), earlier) << k.why;
        }
        EXPECT_TRUE(fixture::exists(c / "NEW.TMP")) << k.why;
        // The archive stays; the earlier log went out of force before the
        // archive was opened.
        std::string other = name == "ZORNIK.LOG" ? "ZORNIK._C_" : "ZORNIK.LOG";
        EXPECT_EQ(read_file(c / other), other == "ZORNIK._C_" ? KEEP_ARCHIVE : HEADER) << k.why;
    }
}

// Standard error among standard output's texts, on one terminal or in one
// file ("2>&1"): the failure line comes after everything printed before it,
// starts on a line of its own, and the error message ends it.
TEST(OwnOutput, TheFailureLineStandsOnALineOfItsOwn)
{
    // WORK is not listed, but its subdirectory KEEP is: WORK cannot go.
    auto lay = [](const TempDir &c) {
        make_tree(c.path(), {"WORK/", "WORK/KEEP/", "WORK/OLD.TXT"});
        fixture::write_file(c / "ZORNIK._C_",
                            dos_lines({MARK, "C:\\\xFE", "ZORNIK.LOG", "ZORNIK._C_", MARK, "C:\\WORK\\KEEP\\\xFE"}));
    };
    const std::string line = "zornik: cannot remove C:\\WORK: Directory not empty";
    TempDir c, t;
    lay(c);
    Launch how;
    how.err_to_out = true;
    fixture::Result r = launch_zornik({"C:", "/R"}, {{'C', c.path()}}, how);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, BANNER + "In process ..." + spin(6) + "\n" + line + "\nERROR: Operating system error.\n");

    lay(t);
    how.tty = true;
    r = launch_zornik({"C:", "/R"}, {{'C', t.path()}}, how);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, HIDE + BANNER + "In process ..." + fixture::spin_on_terminal(6) + "\n" + line +
                         "\nERROR: Operating system error.\n" + SHOW);

    // At the start of a line already: nothing before the failure line.
    TempDir empty;
    r = launch_zornik({"C:", "/M"}, {{'C', empty.path()}}, how);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, HIDE + BANNER + "zornik: cannot find C:\\ZORNIK._C_: No such file or directory" +
                         "\nERROR: Archive not found.\n" + SHOW);
}
