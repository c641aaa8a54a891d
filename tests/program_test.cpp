// The program as a whole: which job a command line runs, the usage text,
// the drive table from the environment, and exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "run.h"
#include "texts.h"
#include "tree.h"

using fixture::BANNER;
using fixture::USAGE;
using fixture::run_zornik;
using fixture::TempDir;

// Each command line on a drive where /R would delete NEW.TXT and /M would
// report GONE.TXT: the job that ran, told by what it left, and the exit
// status. Of /R and /M together the report runs, however they came in; the
// usage text that was not asked for exits with 2. /N makes /R a preview,
// and changes nothing in the other jobs.
TEST(Program, CommandLinesRunOneJobOrTheUsageText)
{
    enum Job { USAGE_TEXT, CREATE, MAINT, LOOK, PREVIEW };
    struct Case {
        std::vector<std::string> args;
        Job job;
        int status;
        std::string err = "";  // standard error
    } cases[] = {
        {{"C:", "/R"}, MAINT, 0},
        {{"C:", "/M"}, LOOK, 0},
        {{"C:", "/M", "/R"}, LOOK, 0},
        {{"/R", "c:", "/m"}, LOOK, 0},
        {{"C:", "/M", "/Reports"}, LOOK, 0},  // a word that holds "/R"
        {{"C:", "/M/R"}, LOOK, 0},
        {{"C:/R/M"}, LOOK, 0},  // one argument, both options
        {{"C:", "/C", "/R"}, CREATE, 0},
        {{"C:", "/R", "/M", "/C"}, CREATE, 0},
        {{"C:", "/M", "/Cache"}, CREATE, 0},
        {{"/?"}, USAGE_TEXT, 0},
        {{"C:", "/?", "/R"}, USAGE_TEXT, 0},
        {{"/R", "/?"}, USAGE_TEXT, 0},
        {{}, USAGE_TEXT, 2},
        {{"C:"}, USAGE_TEXT, 2},
        {{"/R"}, USAGE_TEXT, 2},
        {{"A:", "/R"},
         USAGE_TEXT,
         2,
         "zornik: drive A: cannot be named: the command line names C: and the letters after it; "
         "mapped: C:\n"},
        {{"D:", "/R"}, USAGE_TEXT, 2, "zornik: drive D: is not mapped (ZORNIK_DRIVE_D); mapped: C:\n"},
        {{"/x", "c"}, USAGE_TEXT, 2},
        {{"C:", "/R", "/N"}, PREVIEW, 0},
        {{"c:", "/r/n"}, PREVIEW, 0},
        {{"/N", "C:/R"}, PREVIEW, 0},
        {{"C:", "/N"}, USAGE_TEXT, 2},
        {{"C:", "/C", "/N"}, CREATE, 0},
        {{"C:", "/M", "/N"}, LOOK, 0},
        {{"C:", "/R", "/M", "/N"}, LOOK, 0},
    };
    const std::string archive =
        fixture::dos_lines({fixture::MARK, "C:\\\xFE", "ZORNIK.LOG", "GONE.TXT", "KEEP.TXT", "ZORNIK._C_"});
    for (const Case &k : cases) {
        std::string shown;
        for (const std::string &a : k.args)
            shown += a + " ";
        TempDir c;
        fixture::make_tree(c.path(), {"KEEP.TXT", "NEW.TXT"});
        fixture::write_file(c / "ZORNIK._C_", archive);
        fixture::Result r = run_zornik(k.args, {{'C', c.path()}}, {}, c.path());
        EXPECT_EQ(r.status, k.status) << shown;
        EXPECT_EQ(r.err, k.err) << shown;
        std::string log = fixture::exists(c / "ZORNIK.LOG") ? fixture::read_file(c / "ZORNIK.LOG") : "";
        bool kept_new = fixture::exists(c / "NEW.TXT");
        switch (k.job) {
        case USAGE_TEXT:
            EXPECT_EQ(r.out, BANNER + USAGE) << shown;
            EXPECT_EQ(log, "") << shown;
            EXPECT_EQ(fixture::read_file(c / "ZORNIK._C_"), archive) << shown;
            break;
        case CREATE:
            EXPECT_NE(r.out.find("File C:\\ZORNIK._C_ created"), std::string::npos) << shown;
            EXPECT_NE(fixture::read_file(c / "ZORNIK._C_").find("NEW.TXT"), std::string::npos) << shown;
            EXPECT_EQ(log, "") << shown;
            break;
        case MAINT:
            EXPECT_FALSE(kept_new) << shown;
            EXPECT_EQ(log, fixture::HEADER + fixture::dos_lines({fixture::FILE_GONE + "C:\\NEW.TXT", "[EOF]"}))
                << shown;
            break;
        case LOOK:
            EXPECT_TRUE(kept_new) << shown << ": /R ran";
            EXPECT_EQ(log, fixture::HEADER + fixture::dos_lines({fixture::MISS_FILE + "C:\\GONE.TXT", "[EOF]"}))
                << shown;
            break;
        case PREVIEW:
            EXPECT_TRUE(kept_new) << shown << ": /R ran";
            EXPECT_EQ(log, "") << shown;
            EXPECT_EQ(r.out, BANNER + fixture::FILE_GONE + "C:\\NEW.TXT\t" + c.path() + "/NEW.TXT\n" +
                                 "Preview of C: ended: nothing deleted, C:\\ZORNIK.LOG unchanged\n")
                << shown;
            break;
        }
    }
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
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, BANNER + USAGE) << "the start folder is not taken instead";
        EXPECT_EQ(r.err.rfind(k.warning, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("\nzornik: drive C: is not mapped (ZORNIK_DRIVE_C); mapped: none\n"), std::string::npos)
            << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2);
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
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, BANNER + USAGE) << "D: is not offered";
    EXPECT_NE(r.err.find("ZORNIK_DRIVE_D does not name a directory"), std::string::npos) << r.err;
}

// A run that fails leaves no earlier log that ends as a finished run's
// does: /R and /M put it out of force as their first write, so a monitor
// that reads "[EOF]" reads the last finished run. The preview writes no
// log, and leaves the last one as it was.
TEST(Program, AFailedRunLeavesNoFinishedLog)
{
    for (const char *option : {"/R", "/M"}) {
        TempDir c, away;
        fixture::make_tree(c.path(), {"KEEP.TXT"});
        ASSERT_EQ(run_zornik({"C:", "/C"}, {{'C', c.path()}}).status, 0);
        ASSERT_EQ(run_zornik({"C:", option}, {{'C', c.path()}}).status, 0);
        const std::string finished = fixture::read_file(c / "ZORNIK.LOG");
        ASSERT_EQ(finished, fixture::HEADER + "[EOF]\r\n");
        std::filesystem::rename(c / "ZORNIK._C_", away / "ZORNIK._C_");
        fixture::Result r = run_zornik({"C:", "/R", "/N"}, {{'C', c.path()}});
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_EQ(fixture::read_file(c / "ZORNIK.LOG"), finished) << option << ": the preview changed the log";
        r = run_zornik({"C:", option}, {{'C', c.path()}});
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_EQ(r.out, BANNER + "\nERROR: Archive not found.\n") << option;
        EXPECT_EQ(fixture::read_file(c / "ZORNIK.LOG"), fixture::HEADER) << option;
    }
}
