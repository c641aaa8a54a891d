// The drive layer reads entries' statuses ahead of a search on other
// threads. What a search delivers must still show a change this process
// made after those were read: an entry made read-only while its search runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/disk.h"
#include "session.h"
#include "tree.h"

using fixture::Session;
using fixture::TempDir;

namespace {

bool has(const std::vector<std::string> &v, const std::string &s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

// A root big enough to be read ahead: files, then subdirectories.
std::vector<std::string> big_root()
{
    std::vector<std::string> lines;
    for (int i = 0; i < 20; i++)
        lines.push_back("F" + std::to_string(i) + ".DAT");
    for (int i = 0; i < 4; i++) {
        lines.push_back("S" + std::to_string(i) + "/");
        lines.push_back("S" + std::to_string(i) + "/OLD.TXT");
    }
    return lines;
}

// Long enough for the readers to take the next entries, well within the
// moment for which what they read counts as fresh.
void let_readers_run()
{
    std::this_thread::sleep_for(std::chrono::microseconds(300));
}

}  // namespace

TEST(ReadAhead, StatusesShowAChangeMadeWhileTheSearchRuns)
{
    TempDir c;
    fixture::make_tree(c.path(), big_root());
    Session s;
    s.map('C', c.path());
    ASSERT_EQ(dos::chdir("\\"), 0);
    dos::ffblk b;
    ASSERT_EQ(dos::findfirst("*.*", &b, 0x37), 0);
    ASSERT_STREQ(b.ff_name, "F0.DAT");
    let_readers_run();  // the next entries' statuses are read by now
    ASSERT_EQ(dos::chmod("F5.DAT", 0), 0);
    std::vector<std::string> rest;
    while (dos::findnext(&b) == 0)
        rest.push_back(std::string(b.ff_name) + ((b.ff_attrib & dos::FA_RDONLY) ? "[ro]" : ""));
    EXPECT_TRUE(has(rest, "F5.DAT[ro]"));
    EXPECT_TRUE(has(rest, "F6.DAT")) << "the others as they were";
    ASSERT_EQ(dos::chmod("F5.DAT", dos::WRITE_PERMISSION), 0);
}
