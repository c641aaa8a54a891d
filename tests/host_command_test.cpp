// The command line as a Linux administrator types it, beside the DOS one
// (program_test.cpp, core_test.cpp): the help and version options, host
// paths that hold an option by chance, letters that are no drive of the
// run, and zornik --names. Each with its exit status and the stream each
// text goes to.
#include <gtest/gtest.h>

#include "run.h"
#include "texts.h"
#include "tree.h"

using fixture::BANNER;
using fixture::USAGE;
using fixture::make_tree;
using fixture::read_file;
using fixture::run_zornik;
using fixture::TempDir;

namespace {

// What a command line did to a drive where /C would record NEW.TXT, /R
// delete it and /M report GONE.TXT.
enum Effect { NOTHING, CREATED, DELETED, PREVIEWED };

}  // namespace

// Every row runs on drive C: (and E:, where a row maps it) from C:'s
// folder, which holds the entry KEEP/Cfg. out and err are whole: "@" in
// out stands for the help text, "#" for the version's first line and the
// build line after it.
TEST(LinuxCommandLine, HostOptionsRefusedArgumentsAndUnmappedLetters)
{
    const std::string refused = " is neither a drive nor an option\n";
    const std::string d_unmapped = "zornik: drive D: is not mapped (ZORNIK_DRIVE_D); mapped: C:\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // whole; "@" help, "#" version, "=" BANNER + USAGE
        std::string err;
        Effect effect;
        bool with_e = false;  // E: mapped as well, D: not: a gap
    } cases[] = {
        // The host's own options: on standard output, no banner, nothing runs.
        {{"--help"}, 0, "@", "", NOTHING},
        {{"-h"}, 0, "@", "", NOTHING},
        {{"C:", "/R", "--help"}, 0, "@", "", NOTHING},
        {{"--version"}, 0, "#", "", NOTHING},
        {{"C:", "/C", "--version"}, 0, "#", "", NOTHING},
        // The DOS usage text, asked for or not.
        {{"/?"}, 0, "=", "", NOTHING},
        {{}, 2, "=", "", NOTHING},
        // Host paths and words beyond the command line's own forms.
        {{"C:", "/R", "/tmp/cache"}, 2, "", "zornik: '/tmp/cache'" + refused, NOTHING},
        {{"C:", "/M", "/home/me/Reports"}, 2, "", "zornik: '/home/me/Reports'" + refused, NOTHING},
        {{"C:/Reports/Monthly"}, 2, "", "zornik: 'C:/Reports/Monthly'" + refused, NOTHING},
        {{"C:", "/R", "~/Cache"}, 2, "", "zornik: '~/Cache'" + refused, NOTHING},
        {{"C:", "/R", "/Cache.txt"}, 2, "", "zornik: '/Cache.txt'" + refused, NOTHING},
        {{"C:", "/R", "KEEP/Cfg"}, 2, "", "zornik: 'KEEP/Cfg'" + refused, NOTHING},  // it exists
        {{"C:", "/R", "--dry-run"}, 2, "", "zornik: unknown option '--dry-run'; see zornik --help\n", NOTHING},
        {{"C:", "/R", "--names"}, 2, "", "zornik: --names comes first: zornik --names DIR\n", NOTHING},
        // What stays as DOS reads it: a word that holds an option, a path
        // that does not exist and has one slash, the glued forms, and
        // whatever comes after "/?".
        {{"C:", "/R", "/Cache"}, 0, "", "", CREATED},
        {{"C:", "/R", "NOTE/Cfg"}, 0, "", "", CREATED},
        {{"C:", "/R/N"}, 0, "", "", PREVIEWED},
        {{"D:", "/C:"}, 0, "", "", CREATED},
        {{"XC:", "/C"}, 0, "", "", CREATED},
        {{"C:/R"}, 0, "", "", DELETED},
        {{"C:", "/?", "/tmp/cache"}, 0, "=", "", NOTHING},
        // Letters that are no drive of this run: the usage text, and why.
        {{"D:", "/R"}, 2, "=", d_unmapped, NOTHING},
        {{"D:"}, 2, "=", d_unmapped, NOTHING},
        {{"A:", "/C"},
         2,
         "=",
         "zornik: drive A: cannot be named: the command line names C: and the letters after it; mapped: C:\n",
         NOTHING},
        {{"D:", "/R"}, 2, "=", "zornik: drive D: is not mapped (ZORNIK_DRIVE_D); mapped: C:, E:\n", NOTHING, true},
        {{"E:", "/R"},
         2,
         "=",
         "zornik: drive E: is out of reach: the command line offers one letter for each mapped drive, from C: "
         "on, and D: is not mapped (ZORNIK_DRIVE_D); mapped: C:, E:\n",
         NOTHING,
         true},
        {{"E:", "/?"}, 0, "=", "", NOTHING, true},
    };
    const std::string archive = fixture::dos_lines(
        {fixture::MARK, "C:\\\xFE", "ZORNIK.LOG", "GONE.TXT", "ZORNIK._C_", fixture::MARK, "C:\\KEEP\\\xFE", "CFG"});
    std::string help;
    for (const Case &k : cases) {
        std::string shown;
        for (const std::string &a : k.args)
            shown += a + " ";
        TempDir c, e;
        make_tree(c.path(), {"KEEP/", "KEEP/Cfg", "NEW.TXT"});
        fixture::write_file(c / "ZORNIK._C_", archive);
        std::map<char, std::string> drives = {{'C', c.path()}};
        if (k.with_e)
            drives['E'] = e.path();
        fixture::Result r = run_zornik(k.args, drives, {}, c.path());
        EXPECT_EQ(r.status, k.status) << shown;
        EXPECT_EQ(r.err, k.err) << shown;
        if (k.out == "@") {
            EXPECT_EQ(r.out.rfind("Usage: zornik DRIVE: /C | /R | /R /N | /M\n", 0), 0u) << shown << r.out;
            EXPECT_NE(r.out.find("\n  --names DIR "), std::string::npos) << shown;
            EXPECT_TRUE(help.empty() || r.out == help) << shown << ": another help text";
            help = r.out;
        } else if (k.out == "#") {
            EXPECT_EQ(r.out.rfind("zornik 1.00\nbuild: ", 0), 0u) << shown << r.out;
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << shown << r.out;
        } else if (k.out == "=") {
            EXPECT_EQ(r.out, BANNER + USAGE) << shown;
        } else if (k.effect == NOTHING) {
            EXPECT_EQ(r.out, k.out) << shown;
        }
        std::string now = read_file(c / "ZORNIK._C_");
        bool log = fixture::exists(c / "ZORNIK.LOG"), kept = fixture::exists(c / "NEW.TXT");
        switch (k.effect) {
        case NOTHING:
            EXPECT_EQ(now, archive) << shown;
            EXPECT_FALSE(log) << shown;
            EXPECT_TRUE(kept) << shown;
            break;
        case CREATED:
            EXPECT_NE(now.find("NEW.TXT"), std::string::npos) << shown;
            EXPECT_TRUE(kept) << shown;
            break;
        case DELETED:
            EXPECT_FALSE(kept) << shown;
            EXPECT_TRUE(fixture::exists(c / "KEEP/Cfg")) << shown;
            break;
        case PREVIEWED:
            EXPECT_TRUE(kept) << shown;
            EXPECT_FALSE(log) << shown;
            EXPECT_NE(r.out.find("Preview of C: ended"), std::string::npos) << shown;
            break;
        }
    }
}

// zornik --names DIR: one line per entry, hidden ones and directories
// too, by DOS name and then host name, the DOS name in 12 columns;
// unprintable bytes of a host name as \xHH. A path that is no directory,
// or a command line without one directory, is an error with status 2.
TEST(Names, DosNamesBesideHostNames)
{
    TempDir dir;
    make_tree(dir.path(), {"Long File Name.txt", ".bashrc", "x.tar.gz", "nul.txt", "notes.txt", "zornik._c_",
                           "Makefile", "makefile", "Old Stuff/", "tab\there"});
    fixture::Result r = run_zornik({"--names", dir.path()}, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "B~0YOH6G      .bashrc\n"
                     "L~O104ZC.TXT  Long File Name.txt\n"
                     "MAKEFILE      Makefile\n"
                     "MAKEFILE      makefile\n"
                     "NOTES.TXT     notes.txt\n"
                     "N~WGQ0QE.TXT  nul.txt\n"
                     "O~TGKI4C      Old Stuff\n"
                     "T~TYTDRT      tab\\x09here\n"
                     "X~O93EK9.GZ   x.tar.gz\n"
                     "ZORNIK._C_    zornik._c_\n");

    struct Case {
        std::vector<std::string> args;
        std::string err;
    } errors[] = {
        {{"--names", dir / "notes.txt"}, "zornik: cannot list " + dir / "notes.txt" + ": Not a directory\n"},
        {{"--names", dir / "nowhere"}, "zornik: cannot list " + dir / "nowhere" + ": No such file or directory\n"},
        {{"--names"}, "zornik: usage: zornik --names DIR\n"},
        {{"--names", dir.path(), dir.path()}, "zornik: usage: zornik --names DIR\n"},
    };
    for (const Case &k : errors) {
        fixture::Result e = run_zornik(k.args, {});
        EXPECT_EQ(e.status, 2) << k.err;
        EXPECT_EQ(e.out, "") << k.err;
        EXPECT_EQ(e.err, k.err);
    }
}
