/*
 * Builds the drives that the fault tests disturb and checks that a bad archive is refused.
 * recorded archives a tree with one run of the built program, then times /C on drives that
 * lay_recorded fills from the same data, so a test that lays the drive out again can compare with
 * full and full_us. The listed entries take the other path: listed_archive makes their archive
 * in-process, and MixedDrive lays an archive down beside entries it may not mention.
 */
#include "faults.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "assertions.h"
#include "run.h"
#include "session.h"
#include "texts.h"

namespace fixture {

long elapsed_us(std::chrono::steady_clock::time_point since)
{
    return (long)std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

std::string dos_path(const std::string &rel)
{
    std::string p = "C:\\" + rel;
    std::replace(p.begin(), p.end(), '/', '\\');
    return p;
}

void lay_recorded(const std::string &root, const Recorded &d)
{
    make_tree(root, d.tree);
    make_tree(root, d.added);
    write_file(root + "/ZORNIK._C_", d.earlier);
    write_file(root + "/ZORNIK.LOG", EARLIER_LOG);
}

Recorded recorded(int dirs, int files, int more)
{
    Recorded d;
    // Numbering from 100 and 1000 keeps the names equally long: 2 directories of 3 files run from
    // D100/F1000.DAT to D101/F1002.DAT.
    for (int i = 0; i < dirs; i++)
        for (int f = 0; f < files; f++)
            d.tree.push_back("D" + std::to_string(100 + i) + "/F" + std::to_string(1000 + f) + ".DAT");
    d.added = {"NEW/", "NEW/REPORT.DOC", "D100/ADDED.TXT", "ROOT.NEW"};
    for (int f = 0; f < more; f++)
        d.added.push_back("NEW/A" + std::to_string(1000 + f) + ".TXT");
    TempDir t;
    make_tree(t.path(), d.tree);
    EXPECT_EQ(launch_zornik({"C:", "/C"}, {{'C', t.path()}}, Launch()).status, 0);
    // Read while the drive holds d.tree alone, so the added entries are missing from this archive.
    d.earlier = read_file(t / "ZORNIK._C_");
    // The least of three runs: one slowed by the machine would put most
    // moments drawn from it after the run's end.
    d.full_us = -1;
    // A new drive for each run, since /C writes over the earlier archive. The clock starts after
    // the drive is laid out, but covers the program's start and end.
    for (int i = 0; i < 3; i++) {
        TempDir c;
        lay_recorded(c.path(), d);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(launch_zornik({"C:", "/C"}, {{'C', c.path()}}, Launch()).status, 0);
        long took = elapsed_us(t0);
        if (d.full_us < 0 || took < d.full_us)
            d.full_us = took;
        d.full = read_file(c / "ZORNIK._C_");
    }
    return d;
}

void expect_refused(const std::string &root, const std::string &why)
{
    // Taken once, before both runs, so that anything /M deleted would still show after /R.
    const std::vector<std::string> before = list_drive(root);
    for (const char *option : {"/M", "/R"}) {
        Result r = launch_zornik({"C:", option}, {{'C', root}}, Launch());
        EXPECT_EQ(r.status, 1) << why << ", " << option;
        EXPECT_TRUE(ends_with(r.out, "\nERROR: Archive incorrect.\n")) << why << ", " << option;
        EXPECT_EQ(list_drive(root), before) << why << ", " << option;
        EXPECT_EQ(read_file(root + "/ZORNIK.LOG"), HEADER)
            << why << ", " << option << ": the earlier log is not out of force";
    }
}

const std::vector<std::string> LISTED = {"CONFIG.SYS",          "DOS/",       "DOS/EDIT.COM",    "WORK/",
                                         "WORK/NOTES.TXT",      "WORK/KEEP/", "WORK/KEEP/K.TXT", "WORK/KEEP/DEEP/",
                                         "WORK/KEEP/DEEP/D.TXT"};
// WORK/OLD.TMP lies in a listed directory, whereas TMP/ is unlisted with all it holds.
const std::vector<std::string> UNLISTED = {"ROOT.TMP", "TMP/",          "TMP/A.TMP",   "TMP/B.TMP",
                                           "TMP/SUB/", "TMP/SUB/C.TMP", "WORK/OLD.TMP"};
// What follows the equals sign is the file's content.
static const std::vector<std::string> OUTSIDE_TREE = {"keep.txt=outside", "sub/", "sub/inner.txt=outside"};

MixedDrive::MixedDrive(const std::string &archive)
{
    make_tree(outside, OUTSIDE_TREE);
    std::vector<std::string> tree = LISTED;
    tree.insert(tree.end(), UNLISTED.begin(), UNLISTED.end());
    make_tree(root, tree);
    if (!archive.empty())
        write_file(root + "/ZORNIK._C_", archive);
}

std::string listed_archive()
{
    TempDir c;
    make_tree(c.path(), LISTED);
    EXPECT_EQ(run_job(c.path(), "/C").error, -1);
    return read_file(c / "ZORNIK._C_");
}

}  // namespace fixture
