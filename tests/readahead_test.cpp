// The drive layer's reader threads take the statuses of a search's next
// entries, and the listings of the directories a walk enters next, before
// the program asks for them. What they took is what a search delivers, even
// when another process has changed an entry since (as a status the program
// took a moment earlier would be); a change this process made always shows.
// Each case would also pass with the readers' work done at the moment of
// asking, but for the change behind the layer's back: that shows whether the
// readers read ahead.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/disk.h"
#include "platform/linux/testing.h"
#include "session.h"
#include "tree.h"

using fixture::make_old_tree;
using fixture::Session;
using fixture::TempDir;

namespace {

// Host chmod, as another process makes it.
void make_read_only(const std::string &path)
{
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0) << path;
}

// The rest of a search: each name, with "[ro]" when read-only.
std::vector<std::string> rest_of(dos::ffblk &b)
{
    std::vector<std::string> names;
    while (dos::findnext(&b) == 0)
        names.push_back(std::string(b.ff_name) + ((b.ff_attrib & dos::FA_RDONLY) ? "[ro]" : ""));
    return names;
}

bool has(const std::vector<std::string> &v, const std::string &s)
{
    for (const std::string &x : v)
        if (x == s)
            return true;
    return false;
}

}  // namespace

// The statuses of the entries after the first, taken by the readers while
// the program holds the first: one entry made read-only behind the layer's
// back still comes writable, one that the program itself made read-only
// comes read-only.
TEST(ReadAhead, TheNextStatusesOfASearch)
{
    fixture::ReadersSet readers(2);
    TempDir c;
    std::vector<std::string> tree;
    for (int i = 10; i < 50; i++)
        tree.push_back("F" + std::to_string(i) + ".DAT");
    make_old_tree(c.path(), tree);
    Session s;
    s.map('C', c.path());
    ASSERT_EQ(dos::chdir("\\"), 0);
    dos::ffblk b;
    ASSERT_EQ(dos::findfirst("*.*", &b, 0x37), 0);
    ASSERT_STREQ(b.ff_name, "F10.DAT");
    dos::host::readers_idle();
    make_read_only(c / "F30.DAT");
    ASSERT_EQ(dos::chmod("F40.DAT", 0), 0);
    std::vector<std::string> rest = rest_of(b);
    EXPECT_TRUE(has(rest, "F30.DAT")) << "read ahead before the other process's change";
    EXPECT_TRUE(has(rest, "F40.DAT[ro]")) << "this process's own change";
    EXPECT_TRUE(has(rest, "F49.DAT"));
    EXPECT_EQ(rest.size(), 39u);

    // A new search takes statuses of its own.
    ASSERT_EQ(dos::findfirst("F30.DAT", &b, 0x37), 0);
    EXPECT_TRUE(b.ff_attrib & dos::FA_RDONLY);
}

// The listings of the directories that a walk enters next, taken with
// their entries' statuses when the search of the directory before them
// starts; a directory this process changed meanwhile is listed anew.
TEST(ReadAhead, TheListingsOfTheDirectoriesAWalkEntersNext)
{
    fixture::ReadersSet readers(2);
    TempDir c;
    make_old_tree(c.path(), {"A/", "A/OLD.TXT", "A/NEW.TXT", "B/", "B/OLD.TXT", "B/NEW.TXT", "KEEP.TXT"});
    Session s;
    s.map('C', c.path());
    ASSERT_EQ(dos::chdir("\\"), 0);
    dos::ffblk root;
    ASSERT_EQ(dos::findfirst("*.*", &root, 0x37), 0);  // the walk's search: A and B are next
    dos::host::readers_idle();
    make_read_only(c / "A/OLD.TXT");
    make_read_only(c / "B/OLD.TXT");
    ASSERT_EQ(dos::unlink("C:\\B\\NEW.TXT"), 0);

    dos::ffblk b;
    ASSERT_EQ(dos::chdir("A"), 0);
    ASSERT_EQ(dos::findfirst("*.*", &b, 0x37), 0);
    EXPECT_EQ(rest_of(b), (std::vector<std::string>{"..", "NEW.TXT", "OLD.TXT"})) << "A as the reader listed it";
    ASSERT_EQ(dos::chdir("..\\B"), 0);
    ASSERT_EQ(dos::findfirst("*.*", &b, 0x37), 0);
    EXPECT_EQ(rest_of(b), (std::vector<std::string>{"..", "OLD.TXT[ro]"})) << "B listed anew";
}

// A deletion takes the status that the search which delivered the entry
// took: what the search showed writable is deleted.
TEST(ReadAhead, ADeletionTakesTheStatusItsSearchDelivered)
{
    fixture::ReadersSet readers(2);
    TempDir c;
    make_old_tree(c.path(), {"GO.TMP", "STAY.TXT"});
    Session s;
    s.map('C', c.path());
    ASSERT_EQ(dos::chdir("\\"), 0);
    dos::ffblk b;
    ASSERT_EQ(dos::findfirst("*.*", &b, 0x37), 0);
    ASSERT_STREQ(b.ff_name, "GO.TMP");
    EXPECT_FALSE(b.ff_attrib & dos::FA_RDONLY);
    make_read_only(c / "GO.TMP");
    EXPECT_EQ(dos::unlink("GO.TMP"), 0);
    EXPECT_FALSE(fixture::exists(c / "GO.TMP"));
    // Not delivered by a search: its own status, read-only.
    make_read_only(c / "STAY.TXT");
    s.touched();
    EXPECT_NE(dos::unlink("C:\\STAY.TXT"), 0);
    EXPECT_TRUE(fixture::exists(c / "STAY.TXT"));
}

// A drive mapped to another folder keeps nothing that was read ahead for
// the folder before.
TEST(ReadAhead, ADriveMappedAnewStartsAfresh)
{
    fixture::ReadersSet readers(2);
    TempDir one, two;
    make_old_tree(one.path(), {"A/", "A/ONE.TXT", "B/"});
    make_old_tree(two.path(), {"A/", "A/TWO.TXT", "B/"});
    Session s;
    s.map('C', one.path());
    ASSERT_EQ(dos::chdir("\\"), 0);
    dos::ffblk b;
    ASSERT_EQ(dos::findfirst("*.*", &b, 0x37), 0);
    dos::host::readers_idle();
    s.map('C', two.path());
    ASSERT_EQ(dos::chdir("\\A"), 0);
    ASSERT_EQ(dos::findfirst("*.*", &b, 0x37), 0);
    EXPECT_EQ(rest_of(b), (std::vector<std::string>{"..", "TWO.TXT"}));
}
