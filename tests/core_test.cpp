// The command line, the drive count, the directory list and the fatal-error
// exit, in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "catalogue/index.h"
#include "catalogue/list.h"
#include "catalogue/table.h"
#include "control/control.h"
#include "control/state.h"
#include "platform/disk.h"
#include "platform/linux/testing.h"
#include "session.h"
#include "tree.h"

using fixture::Exited;
using fixture::Session;
using fixture::TempDir;

namespace {

// Snapshot of the globals that MAIN_Parameters leaves behind, so a table row can state its whole
// outcome in three numbers. drive counts from 0 for C:, so F: is 3, and -1 means that no drive was
// accepted.
struct Parsed {
    int drive;
    int flags;  // bit 0 /C, bit 1 /R, bit 2 /M
    int help;
};

// Runs the parser on a clean state. hdnumber is set after MAIN_Start, so the count given here, not
// the one the mapped drives would yield, decides which letters the parser accepts: with 4 that is
// C: to F:, and G: is refused.
Parsed parse(std::vector<std::string> args, int hdnumber = 4)
{
    fixture::reset_run_state();
    MAIN_Start();
    driveinit.hdnumber = hdnumber;
    std::vector<char *> argv = {const_cast<char *>("ZORNIK.EXE")};
    // The parser upper-cases arguments in place, so argv must point at writable text. args is
    // taken by value, which keeps the caller's strings, used later for the failure labels, as they
    // were typed.
    for (auto &a : args)
        argv.push_back(&a[0]);
    MAIN_Parameters((int)argv.size(), argv.data());
    return Parsed{drive, option[0] | option[1] << 1 | option[2] << 2, ophelp};
}

}  // namespace

TEST(CommandLine, TypicalCommandLines)
{
    // Four drives, as the count of four says.
    TempDir c, d, e, f;
    Session s;
    s.map('C', c.path());
    s.map('D', d.path());
    s.map('E', e.path());
    s.map('F', f.path());
    // Drives and options are recognised inside a longer argument: "XC:" names C:, and "/C:" both
    // sets /C and replaces the D: given before it. Options in separate arguments add up, so "/C"
    // "/R" gives 1 | 2 = 3, while "/R/C" in one argument gives only 1. Help is also the outcome
    // when the drive or the option is missing.
    struct Case {
        std::vector<std::string> args;
        Parsed want;
    } cases[] = {
        {{"C:", "/R"}, {0, 2, 0}},
        {{"c:", "/r"}, {0, 2, 0}},
        {{"/M", "D:"}, {1, 4, 0}},
        {{"C:/C"}, {0, 1, 0}},
        {{"D:", "/C:"}, {0, 1, 0}},
        {{"XC:", "/C"}, {0, 1, 0}},
        {{"D:C:", "/C"}, {0, 1, 0}},
        {{"C:", "/C", "/R"}, {0, 3, 0}},
        {{"C:", "/R/C"}, {0, 1, 0}},
        {{"C:", "/M/R"}, {0, 6, 0}},  // both in one argument: the report runs
        {{"C:", "/?", "/C"}, {0, 0, 1}},
        {{"C:"}, {0, 0, 1}},
        {{"/C"}, {-1, 1, 1}},
        {{}, {-1, 0, 1}},
        {{"A:", "/C"}, {-1, 1, 1}},
        {{"B:", "/R"}, {-1, 2, 1}},
        {{"G:", "/R"}, {-1, 2, 1}},  // beyond the four drives offered
        {{"F:", "/R"}, {3, 2, 0}},
        {{"/C", "E:", "/?", "D:"}, {2, 1, 1}},  // the drive before "/?" counts
    };
    for (const Case &c : cases) {
        std::string shown;
        for (auto &a : c.args)
            shown += a + " ";
        Parsed got = parse(c.args);
        EXPECT_EQ(got.drive, c.want.drive) << shown;
        EXPECT_EQ(got.flags, c.want.flags) << shown;
        EXPECT_EQ(got.help, c.want.help) << shown;
    }
}

TEST(CommandLine, ArgumentsAreUpperCasedUpToTheHelpOption)
{
    TempDir c;
    Session s;
    s.map('C', c.path());
    MAIN_Start();
    char a1[] = "c:", a2[] = "/?x", a3[] = "/c";
    // a1 fills the program-name slot as well as the first argument. The upper-casing reaches all
    // of "/?x" but not the "/c" after it, so each argument is converted as its turn comes, not all
    // of them beforehand.
    char *argv[] = {a1, a1, a2, a3};
    MAIN_Parameters(4, argv);
    EXPECT_STREQ(a1, "C:");
    EXPECT_STREQ(a2, "/?X");
    EXPECT_STREQ(a3, "/c") << "arguments after \"/?\" are not read";
}

TEST(CommandLine, NoDriveCanBeNamedWithoutThreeSelectableDrives)
{
    TempDir c;
    Session s;
    s.map('C', c.path());
    // hdnumber is the number of selectable letters less two, so 0 means two letters and -1 one. C:
    // is mapped all the while, which shows that the count alone refuses it.
    for (int hd : {0, -1}) {
        EXPECT_EQ(parse({"C:", "/C"}, hd).help, 1);
        EXPECT_EQ(parse({"C:", "/C"}, hd).drive, -1);
    }
}

TEST(Drives, NumberOfDrivesCountsSelectableLettersLessTwo)
{
    TempDir c, e;
    Session s;
    s.map('C', c.path());
    // The expected values are letters counted less two: 3 - 2 = 1 here, 4 - 2 = 2 once E: joins,
    // and 3 - 2 = 1 again after C: is unmapped.
    EXPECT_EQ(NumberOfDrives(), 1) << "A:, B: and C:";
    s.map('E', e.path());
    EXPECT_EQ(NumberOfDrives(), 2) << "a gap at D: is not counted";
    s.map('C', nullptr);
    EXPECT_EQ(NumberOfDrives(), 1) << "A:, B: and E:";
    EXPECT_EQ(dos::getdisk(), 0) << "without C: the run starts on A:";
}

TEST(List, SearchIsExactAndFindsTheFirstOfEqualKeys)
{
    Session s;
    MAIN_Start();
    Card found;
    // A recognisable fill, so that a failed search which wrote to the caller's record would show.
    std::memset(&found, 0x55, sizeof found);
    char key[] = "C:\\DOS\\\xFE";
    EXPECT_EQ(LIST_Search(&found, key), 0) << "an empty list";
    EXPECT_EQ((unsigned char)found.subpath[0], 0x55) << "the record is left alone";

    char a[] = "C:\\DOS\\\xFE", b[] = "C:\\WORK\\\xFE", c[] = "C:\\DOS\\\xFE";
    LIST_Create(a, 0);
    LIST_Create(b, 0);
    LIST_Create(c, 0);
    Card first, second, third;
    ASSERT_TRUE(LIST_First(&first));
    // LIST_Next overwrites the Card it is given with the successor, so each step works on a copy
    // and the earlier records stay at hand for the checks below.
    second = first;
    ASSERT_TRUE(LIST_Next(&second));
    third = second;
    ASSERT_TRUE(LIST_Next(&third));
    EXPECT_FALSE(LIST_Next(&third)) << "three records";
    EXPECT_STREQ(third.subpath, c) << "the walk leaves the copy as it was at the end";
    EXPECT_EQ(dos::host::heap_in_use(), (long)(LIST_Size(a) + LIST_Size(b) + LIST_Size(c)))
        << "a record takes its key's length, not a whole Card";
    long jumps[] = {11, 33};
    // capf is the first record and second.pointer leads to the third, the two with equal keys.
    // Giving them different jumps, 11 and 33, lets the search result tell which one was found.
    dos::block records[] = {capf, second.pointer};
    for (int i = 0; i < 2; i++)
        dos::store_write(records[i], __builtin_offsetof(Card, jump), &jumps[i], sizeof jumps[i]);
    ASSERT_EQ(LIST_Search(&found, key), 1);
    EXPECT_EQ(found.jump, 11) << "the first of two equal keys";
    EXPECT_EQ(found.pointer, first.pointer) << "the copy points at the record's successor";
    // Near misses: other letter case, a missing last byte, a missing backslash, a bare prefix and
    // one byte too many. A comparison that folded case or stopped at the shorter text would accept
    // one of them.
    for (const char *miss : {"c:\\dos\\\xFE", "C:\\DOS\\", "C:\\DOS\xFE", "C:\\DO", "C:\\DOS\\\xFEX"}) {
        char k[80];
        std::strcpy(k, miss);
        EXPECT_EQ(LIST_Search(&found, k), 0) << miss;
    }
    LIST_Delete();
    EXPECT_EQ(capf, 0u);
    EXPECT_EQ(pf, 0u);
    LIST_Delete();  // a second call does nothing
    EXPECT_EQ(dos::host::heap_in_use(), 0);
}

// The index takes a table at most half full where the store has room for
// it, and a tighter one where it has not, down to nine tenths full; it
// gives room back on request. Without room even for the tightest, the run
// ends with the memory error rather than leave every search to a pass over
// the list.
TEST(List, IndexMakesDoWithLessRoomAndEndsTheRunWithout)
{
    TempDir drive;
    Session s;
    s.map('C', drive.path());
    MAIN_Start();
    char keys[40][8];
    long bytes = 0;
    dos::block largest = 0;
    // Keys run from 00 to 39. The slot width is asked for the highest block handle, so the maximum
    // is kept over all appends.
    for (int i = 0; i < 40; i++) {
        std::snprintf(keys[i], sizeof keys[i], "C:\\%02d\xFE", i);
        LIST_Create(keys[i], 0);
        bytes += (long)LIST_Size(keys[i]);
        largest = std::max(largest, qf);
    }
    const long width = (long)TABLE_Width(largest);
    const long roomiest = (long)TABLE_Slots(40, 0) * width;
    const long tightest = (long)TABLE_Slots(40, TABLE_FORMS - 1) * width;
    // Each limit is tried exactly and one byte short. The failing row must stay last, because the
    // loop breaks once the run has ended.
    struct Case {
        long room;  // bytes for the table
        long took;  // the table's bytes; -1: a size between; 0: the run ends
    } cases[] = {{roomiest, roomiest}, {roomiest - 1, -1}, {tightest, tightest}, {tightest - 1, 0}};
    for (const Case &k : cases) {
        // Dropping the table makes the next INDEX_Find build a new one under the new limit, which
        // counts the records' bytes as well as the table's.
        INDEX_Delete();
        dos::host::set_heap_limit(bytes + k.room);
        dos::block found = 0;
        try {
            EXPECT_EQ(INDEX_Find(keys[3], &found), 1) << k.room;
            if (k.took == 0)
                ADD_FAILURE() << k.room << ": the index was built without room for it";
        } catch (const Exited &e) {
            EXPECT_EQ(k.took, 0) << k.room << ": the run ended";
            EXPECT_EQ(e.status, 1);
            EXPECT_EQ(numerror, 0);
            EXPECT_NE(s.console.find("\nERROR: Memory exhausted.\n"), std::string::npos) << s.console;
            break;
        }
        long table = dos::host::heap_in_use() - bytes;
        if (k.took > 0)
            EXPECT_EQ(table, k.took) << k.room;
        else
            EXPECT_TRUE(table > tightest && table < roomiest) << k.room << ": a table of " << table;
        Card c;
        for (char *key : keys)
            EXPECT_TRUE(LIST_Search(&c, key) && std::strcmp(c.subpath, key) == 0) << k.room << " " << key;
        // Same shape as the stored keys but one past the last, so the search must also come to an
        // end on a miss, even in the tightest table.
        char other[] = "C:\\40\xFE";
        EXPECT_EQ(LIST_Search(&c, other), 0) << k.room;
        if (k.took == roomiest) {
            // The limit is still exactly the records plus the roomiest table, so shrinking has to
            // work without holding a second table beside the first.
            EXPECT_EQ(INDEX_Shrink(), 1) << "the roomiest table gives room back";
            EXPECT_EQ(dos::host::heap_in_use() - bytes, tightest);
            EXPECT_EQ(INDEX_Shrink(), 0) << "the tightest has none to give";
            for (char *key : keys)
                EXPECT_TRUE(LIST_Search(&c, key) && std::strcmp(c.subpath, key) == 0) << "shrunk: " << key;
        }
    }
    dos::host::set_heap_limit(-1);
}

TEST(List, ExhaustedHeapEndsTheRunWithErrorZeroAndFreesTheRecords)
{
    TempDir c;
    Session s;
    s.map('C', c.path());
    MAIN_Start();
    char name[] = "C:\\";
    // Room for exactly three records. Equal keys are stored separately, so one name serves for all
    // the appends.
    dos::host::set_heap_limit(3 * (long)LIST_Size(name));
    LIST_Create(name, 0);
    LIST_Create(name, 0);
    LIST_Create(name, 0);
    EXPECT_EQ(dos::host::heap_in_use(), 3 * (long)LIST_Size(name));
    try {
        LIST_Create(name, 0);
        FAIL() << "the fourth append must end the run";
    } catch (const Exited &e) {
        EXPECT_EQ(e.status, 1);
    }
    EXPECT_EQ(numerror, 0);
    EXPECT_EQ(dos::host::heap_in_use(), 0) << "the three records were freed";
    EXPECT_EQ(capf, 0u);
    EXPECT_NE(s.console.find("\nERROR: Memory exhausted.\n"), std::string::npos) << s.console;
}

TEST(Shutdown, RootOfTheStartDriveOnlyAfterASuccessfulOperation)
{
    TempDir c, d;
    fixture::make_tree(c.path(), {"SUB/"});
    fixture::make_tree(d.path(), {"SUB/"});
    // drive counts from C: as 0 while getdisk counts from A: as 0, so drive 0 is disk 2. Only the
    // first row meets all three conditions: the start drive, no help and no error (-1).
    struct Case {
        int drive, ophelp, numerror;
        const char *c_cwd, *d_cwd;
    } cases[] = {
        {0, 0, -1, "C:\\", "D:\\SUB"},     // an operation on the start drive
        {1, 0, -1, "C:\\SUB", "D:\\SUB"},  // on another drive: nothing changes
        {0, 1, -1, "C:\\SUB", "D:\\SUB"},  // the usage text
        {0, 0, 2, "C:\\SUB", "D:\\SUB"},   // a fatal error
    };
    for (const Case &k : cases) {
        Session s;
        s.map('C', c.path());
        s.map('D', d.path());
        MAIN_Start();
        ASSERT_EQ(dos::chdir("C:\\SUB"), 0);
        ASSERT_EQ(dos::chdir("D:\\SUB"), 0);
        // Leaves D: current after MAIN_Start has run with C: as the start drive, so MAIN_End has a
        // change to undo.
        dos::setdisk(3);
        drive = k.drive;
        ophelp = (char)k.ophelp;
        numerror = k.numerror;
        MAIN_End();
        char buf[80];
        EXPECT_EQ(dos::getdisk(), 2) << "the start drive is current again";
        EXPECT_STREQ(dos::getcwd(buf, 80), k.c_cwd);
        // getcwd reports the current drive's directory, so D: must be selected before its own can
        // be read.
        dos::setdisk(3);
        EXPECT_STREQ(dos::getcwd(buf, 80), k.d_cwd);
    }
}
