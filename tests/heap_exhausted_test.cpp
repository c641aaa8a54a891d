// The directory list outgrowing the store, in-process: every job stops
// before it changes the drive.
#include <gtest/gtest.h>

#include "faults.h"
#include "session.h"
#include "texts.h"
#include "tree.h"

using fixture::HEADER;
using fixture::list_tree;
using fixture::MixedDrive;
using fixture::read_file;

namespace {

// One job in-process with drive C: on root and the store capped at
// block_limit blocks: the fatal error's number, or -1 after a good end.
int job(const std::string &root, const char *option, long block_limit)
{
    fixture::InProcess how;
    how.block_limit = block_limit;
    return fixture::run_job(root, option, how).error;
}

}  // namespace

// The directory list outgrowing the store at any of its appends stops every
// job before it changes the drive: /C leaves the earlier archive out of
// force, /R and /M delete nothing and leave a log of the header alone. So
// does a store that holds /R's records but not its index, which the first
// search needs.
TEST(HeapExhausted, EveryJobStopsBeforeItChangesTheDrive)
{
    const std::string archive = fixture::listed_archive();
    struct Case {
        const char *option;
        int stops;   // with room for fewer blocks, the job stops before any change
        int enough;  // the blocks of an undisturbed run: the list's, the index, a set per level
    } cases[] = {{"/C", 7, 7}, {"/R", 6, 10}, {"/M", 5, 5}};
    for (const Case &k : cases) {
        for (int room = 0; room < k.stops; room++) {
            MixedDrive d(k.option[1] == 'C' ? "" : archive);
            fixture::write_file(d.root + "/ZORNIK.LOG", "earlier log");
            if (k.option[1] == 'C')
                fixture::write_file(d.root + "/ZORNIK._C_", "earlier archive");
            std::vector<std::string> before = list_tree(d.root);
            int result = job(d.root, k.option, room);
            std::string why = std::string(k.option) + " with room for " + std::to_string(room) + " records";
            EXPECT_EQ(result, 0) << why;
            std::vector<std::string> after = list_tree(d.root);
            EXPECT_EQ(after, before) << why;
            if (k.option[1] == 'C')
                EXPECT_EQ(read_file(d.root + "/ZORNIK._C_"), fixture::DRAFT + "\r\nrchive") << why;
            else
                EXPECT_EQ(read_file(d.root + "/ZORNIK.LOG"), HEADER) << why;
        }
        MixedDrive d(k.option[1] == 'C' ? "" : archive);
        EXPECT_EQ(job(d.root, k.option, k.enough), -1) << k.option << ": enough room";
    }
}
