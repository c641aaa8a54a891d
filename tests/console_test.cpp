// The console on a real pseudo-terminal: the hidden and restored cursor, the
// spinner's moves, and an error message under an unfinished progress line.
// Redirected output is checked byte for byte by the job tests.
#include <gtest/gtest.h>

#include "run.h"
#include "tree.h"

using fixture::make_tree;
using fixture::run_zornik_tty;
using fixture::TempDir;

namespace {

const std::string HIDE = "\033[?25l", SHOW = "\033[?25h";
const std::string BANNER_TTY =
    HIDE + "\nZORNIK v1.00  Hard-disk contents guard\nArchive, maintenance and missed-files report\n";

// One spinner step on the terminal: back to column 12, then the three
// characters, in one write.
std::string steps(int n)
{
    static const char turn[] = "|/-\\";
    std::string s;
    for (int i = 0; i < n; i++)
        s += std::string("\033[12G<") + turn[i % 4] + ">";
    return s;
}

}  // namespace

TEST(Console, ProgressLineOnATerminal)
{
    TempDir c;
    make_tree(c.path(), {"CONFIG.SYS", "DOS/", "DOS/EDIT.COM"});
    fixture::Result r = run_zornik_tty({"C:", "/C"}, {{'C', c.path()}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, BANNER_TTY + "In process ..." + steps(6) + "\033[12G OK\nFile C:\\ZORNIK._C_ created\n" + SHOW);
}

TEST(Console, UsageTextMovesNoCursor)
{
    TempDir c;
    fixture::Result r = run_zornik_tty({"/?"}, {{'C', c.path()}});
    EXPECT_EQ(r.status, 0);
    ASSERT_GE(r.out.size(), BANNER_TTY.size() + SHOW.size());
    EXPECT_EQ(r.out.substr(0, BANNER_TTY.size()), BANNER_TTY);
    EXPECT_EQ(r.out.substr(r.out.size() - SHOW.size() - 1), "\n" + SHOW);
    EXPECT_EQ(r.out.find("\033[", BANNER_TTY.size()), r.out.size() - SHOW.size());
}

TEST(Console, ErrorBeginsOnTheNextRowAndTheCursorComesBack)
{
    // WORK is not in the edited archive, but its subdirectory KEEP is: WORK's
    // own file goes, then WORK cannot be removed.
    TempDir c;
    make_tree(c.path(), {"WORK/", "WORK/KEEP/", "WORK/OLD.TXT"});
    const std::string MARK = "\xF9_DIR_\xF9";
    fixture::write_file(c / "ZORNIK._C_", fixture::dos_lines({MARK, "C:\\\xFE", "ZORNIK.LOG", "ZORNIK._C_",
                                                              MARK, "C:\\WORK\\KEEP\\\xFE"}));
    fixture::Result r = run_zornik_tty({"C:", "/R"}, {{'C', c.path()}});
    EXPECT_EQ(r.status, 1);
    // In WORK: ".", "..", KEEP's own "." and "..", KEEP, OLD.TXT; then
    // WORK's removal fails before the root's step for it.
    EXPECT_EQ(r.out, BANNER_TTY + "In process ..." + steps(6) + "\nERROR: Operating system error." + SHOW);
}
