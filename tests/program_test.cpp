// The program as a whole: the usage text, the drive table from the
// environment, and exit statuses.
#include <gtest/gtest.h>

#include <algorithm>

#include "run.h"
#include "tree.h"

using fixture::BANNER;
using fixture::run_zornik;
using fixture::TempDir;

namespace {

const std::string USAGE =
    "\n"
    "Usage: ZORNIK.EXE  drive: /C|R|M|?\n"
    "\n"
    "             drive:   Logical drive\n"
    "             /C       Create archive\n"
    "             /R       Maintenance\n"
    "             /M       Which files were missed ?\n"
    "             /?       This help\n"
    "\n";

}  // namespace

TEST(Program, UsageTextForEveryIncompleteCommandLine)
{
    TempDir c;
    fixture::make_tree(c.path(), {"KEEP.TXT"});
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {}, {"/?"}, {"C:"}, {"/R"}, {"A:", "/R"}, {"C:", "/?", "/R"}, {"/x", "c"}}) {
        fixture::Result r = run_zornik(args, {{'C', c.path()}}, {}, c.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, BANNER + USAGE);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(fixture::list_tree(c.path()), std::vector<std::string>{"f KEEP.TXT"});
}

TEST(Program, WithoutC_TheCommandLineCanNameNoDrive)
{
    TempDir c;
    fixture::make_tree(c.path(), {"KEEP.TXT"});
    struct Case {
        std::map<char, std::string> drives;
        const char *warning;  // on standard error, 0 for none
    } cases[] = {
        {{{'C', c / "nowhere"}}, "zornik: ZORNIK_DRIVE_C does not name a directory"},
        {{{'C', c / "KEEP.TXT"}}, "zornik: ZORNIK_DRIVE_C does not name a directory"},
        {{{'C', ""}}, "zornik: ZORNIK_DRIVE_C does not name a directory"},
    };
    for (const Case &k : cases) {
        fixture::Result r = run_zornik({"C:", "/R"}, k.drives, {}, c.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, BANNER + USAGE) << "the start folder is not taken instead";
        EXPECT_EQ(r.err.rfind(k.warning, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    }
    EXPECT_EQ(fixture::list_tree(c.path()), std::vector<std::string>{"f KEEP.TXT"});
}

TEST(Program, CIsTheStartFolderWhenNoVariableNamesIt)
{
    TempDir c;
    fixture::make_tree(c.path(), {"A.TXT"});
    fixture::Result r = run_zornik({"c:", "/c"}, {}, {}, c.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fixture::exists(c / "ZORNIK._C_"));
}

TEST(Program, ABadVariableForAnotherDriveLeavesItAbsent)
{
    TempDir c;
    fixture::Result r = run_zornik({"D:", "/C"}, {{'C', c.path()}, {'D', c / "nowhere"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, BANNER + USAGE) << "D: is not offered";
    EXPECT_NE(r.err.find("ZORNIK_DRIVE_D does not name a directory"), std::string::npos) << r.err;
}
