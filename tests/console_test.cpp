// The console on a real pseudo-terminal: the hidden and restored cursor, the
// spinner's moves, and an error message under an unfinished progress line.
// Redirected output is checked byte for byte by the job tests.
#include <gtest/gtest.h>

#include "assertions.h"
#include "run.h"
#include "texts.h"
#include "tree.h"

using fixture::ends_with;
using fixture::make_tree;
using fixture::MARK;
using fixture::run_zornik_tty;
using fixture::SHOW;
using fixture::spin_on_terminal;
using fixture::TempDir;

namespace {

// What a terminal receives first: the cursor hidden, then the banner.
const std::string BANNER_TTY = fixture::HIDE + fixture::BANNER;

}  // namespace

TEST(Console, ProgressLineOnATerminal)
{
    TempDir c;
    make_tree(c.path(), fixture::EXAMPLE_TREE);
    fixture::Result r = run_zornik_tty({"C:", "/C"}, {{'C', c.path()}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, BANNER_TTY + "In process ..." + spin_on_terminal(6) +
                         "\033[12G OK\nFile C:\\ZORNIK._C_ created\n" + SHOW);
}

TEST(Console, UsageTextMovesNoCursor)
{
    TempDir c;
    fixture::Result r = run_zornik_tty({"/?"}, {{'C', c.path()}});
    EXPECT_EQ(r.status, 0);
    ASSERT_GE(r.out.size(), BANNER_TTY.size() + SHOW.size());
    EXPECT_EQ(r.out.substr(0, BANNER_TTY.size()), BANNER_TTY);
    EXPECT_TRUE(ends_with(r.out, "\n" + SHOW));
    EXPECT_EQ(r.out.find("\033[", BANNER_TTY.size()), r.out.size() - SHOW.size());
}

TEST(Console, ErrorBeginsOnTheNextRowAndTheCursorComesBack)
{
    // WORK is not in the edited archive, but its subdirectory KEEP is: WORK's
    // own file goes, then WORK cannot be removed.
    TempDir c;
    make_tree(c.path(), {"WORK/", "WORK/KEEP/", "WORK/OLD.TXT"});
    fixture::write_file(c / "ZORNIK._C_", fixture::dos_lines({MARK, "C:\\\xFE", "ZORNIK.LOG", "ZORNIK._C_", MARK,
                                                              "C:\\WORK\\KEEP\\\xFE"}));
    fixture::Result r = run_zornik_tty({"C:", "/R"}, {{'C', c.path()}});
    EXPECT_EQ(r.status, 1);
    // In WORK: ".", "..", KEEP's own "." and "..", KEEP, OLD.TXT; then
    // WORK's removal fails before the root's step for it.
    EXPECT_EQ(r.out, BANNER_TTY + "In process ..." + spin_on_terminal(6) + "\nERROR: Operating system error.\n" + SHOW);
}
