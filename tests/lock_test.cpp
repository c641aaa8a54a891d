// Two jobs on one drive: the one that comes second stops at once with
// error 1 and a warning line, before it reads or writes anything, and the
// first one's work and log are whole; a drive is free again once its job
// has ended, however it ended.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "run.h"
#include "session.h"
#include "texts.h"
#include "tree.h"

using fixture::BANNER;
using fixture::dos_lines;
using fixture::make_tree;
using fixture::MARK;
using fixture::read_file;
using fixture::run_zornik;
using fixture::Running;
using fixture::TempDir;

namespace {

const std::string IN_USE = "zornik: drive C: is in use by another run\n";
const std::string REFUSED = "\nERROR: Destination file did not create.";

// A drive on which every job takes a while: /R has 3,000 unlisted files to
// delete, /M 30,000 recorded files to miss, /C 3,000 files to record.
void lay_drive(const std::string &root)
{
    std::vector<std::string> tree = {"CONFIG.SYS=keep", "KEEP/K.TXT=keep"};
    for (int d = 0; d < 10; d++)
        for (int f = 0; f < 300; f++)
            tree.push_back("TMP" + std::to_string(d) + "/F" + std::to_string(1000 + f) + ".TMP");
    make_tree(root, tree);
    std::vector<std::string> archive = {MARK, "C:\\\xFE",       "ZORNIK.LOG", "CONFIG.SYS", "ZORNIK._C_",
                                        MARK, "C:\\KEEP\\\xFE", "K.TXT",      MARK,         "C:\\GONE\\\xFE"};
    for (int f = 0; f < 30000; f++)
        archive.push_back("G" + std::to_string(10000 + f) + ".DAT");
    fixture::write_file(root + "/ZORNIK._C_", dos_lines(archive));
    fixture::write_file(root + "/ZORNIK.LOG", "earlier log\r\n");
}

// What a drive holds: its tree, its archive and its log.
struct State {
    std::vector<std::string> tree;
    std::string archive, log;
    bool operator==(const State &o) const { return tree == o.tree && archive == o.archive && log == o.log; }
};

State state_of(const std::string &root)
{
    return {fixture::list_tree(root), read_file(root + "/ZORNIK._C_"), read_file(root + "/ZORNIK.LOG")};
}

std::string shown(const State &s)
{
    return std::to_string(s.tree.size()) + " entries, an archive of " + std::to_string(s.archive.size()) +
           " bytes, a log of " + std::to_string(s.log.size()) + " bytes";
}

// The drive as each job leaves it when it runs alone.
const std::map<std::string, State> &alone()
{
    static const std::map<std::string, State> states = [] {
        std::map<std::string, State> m;
        for (const char *option : {"/C", "/R", "/M"}) {
            TempDir c;
            lay_drive(c.path());
            fixture::Result r = run_zornik({"C:", option}, {{'C', c.path()}});
            EXPECT_EQ(r.status, 0) << option << r.err;
            m[option] = state_of(c.path());
        }
        return m;
    }();
    return states;
}

struct Pairing {
    const char *first, *second;
};
const Pairing PAIRINGS[] = {{"/C", "/R"}, {"/R", "/C"}, {"/R", "/R"}, {"/R", "/M"}, {"/M", "/R"}};

}  // namespace

// The first job is held in the middle of its work while the second starts:
// the second stops with error 1 and changes nothing; the first then ends as
// it would have alone, its log and archive whole.
TEST(OneJobPerDrive, ASecondJobStopsWhileTheFirstRuns)
{
    for (const Pairing &p : PAIRINGS) {
        std::string why = std::string(p.first) + " runs, " + p.second + " comes";
        TempDir c;
        lay_drive(c.path());
        Running first({"C:", p.first}, {{'C', c.path()}}, true);
        ASSERT_TRUE(first.await("In process ..." + fixture::spin_on_terminal(20)))
            << why << ": the first job never got going";
        first.hold();
        const State held = state_of(c.path());
        fixture::Result second = run_zornik({"C:", p.second}, {{'C', c.path()}});
        EXPECT_EQ(second.status, 1) << why;
        EXPECT_EQ(second.out, BANNER + REFUSED) << why;
        EXPECT_EQ(second.err, IN_USE) << why;
        EXPECT_TRUE(state_of(c.path()) == held) << why << ": the second job changed the drive";
        first.go_on();
        fixture::Result r = first.finish();
        EXPECT_EQ(r.status, 0) << why << r.err;
        EXPECT_TRUE(r.out.find("created\n") != std::string::npos) << why;
        State after = state_of(c.path());
        EXPECT_TRUE(after == alone().at(p.first))
            << why << ": " << shown(after) << ", alone " << shown(alone().at(p.first));
    }
}

// Two jobs started together: when they meet, one runs and the other stops
// with error 1, and the drive ends as the one that ran leaves it alone.
TEST(OneJobPerDrive, TwoJobsStartedTogether)
{
    int met = 0, apart = 0;
    for (const Pairing &p : PAIRINGS) {
        for (int round = 0; round < 3; round++) {
            std::string why = std::string(p.first) + " and " + p.second + ", round " + std::to_string(round);
            TempDir c;
            lay_drive(c.path());
            fixture::Result a, b;
            {
                Running ra({"C:", p.first}, {{'C', c.path()}});
                Running rb({"C:", p.second}, {{'C', c.path()}});
                a = ra.finish();
                b = rb.finish();
            }
            if (a.status == 0 && b.status == 0) {
                apart++;  // the first had ended before the second began
                continue;
            }
            met++;
            bool first_ran = a.status == 0;
            const fixture::Result &stopped = first_ran ? b : a;
            EXPECT_EQ(stopped.status, 1) << why;
            EXPECT_EQ(stopped.out, BANNER + REFUSED) << why;
            EXPECT_EQ(stopped.err, IN_USE) << why;
            EXPECT_EQ((first_ran ? a : b).status, 0) << why;
            const State &want = alone().at(first_ran ? p.first : p.second);
            State after = state_of(c.path());
            EXPECT_TRUE(after == want) << why << ": " << shown(after) << ", alone " << shown(want);
        }
    }
    std::printf("%d pairs of jobs met on the drive, %d ran one after the other\n", met, apart);
    EXPECT_GT(met, 0) << "no two jobs ever ran at once";
}

// Another letter for the same folder is the same drive.
TEST(OneJobPerDrive, AnotherLetterForTheSameFolder)
{
    TempDir c, d;
    lay_drive(c.path());
    Running first({"C:", "/R"}, {{'C', c.path()}}, true);
    ASSERT_TRUE(first.await("In process ..." + fixture::spin_on_terminal(20)));
    first.hold();
    const State held = state_of(c.path());
    fixture::Result second = run_zornik({"E:", "/M"}, {{'C', d.path()}, {'D', d.path()}, {'E', c.path()}});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "zornik: drive E: is in use by another run\n");
    EXPECT_TRUE(state_of(c.path()) == held);
    first.go_on();
    EXPECT_EQ(first.finish().status, 0);
}

// The lock goes with the process: a job killed in the middle of its work
// leaves the drive free for the next.
TEST(OneJobPerDrive, AKilledJobLeavesTheDriveFree)
{
    TempDir c;
    lay_drive(c.path());
    {
        Running r({"C:", "/R"}, {{'C', c.path()}}, true);
        ASSERT_TRUE(r.await("In process ..." + fixture::spin_on_terminal(20)));
        r.hold();
    }  // killed
    fixture::Result next = run_zornik({"C:", "/R"}, {{'C', c.path()}});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(fixture::list_tree(c.path()), alone().at("/R").tree);
}

// Jobs one after another in one process, as the tests run them: the lock a
// job took stops no later job, in that process or in another.
TEST(OneJobPerDrive, LaterJobsOfOneProcess)
{
    TempDir c;
    make_tree(c.path(), {"A.TXT"});
    EXPECT_EQ(fixture::run_job(c.path(), "/C").error, -1);
    EXPECT_EQ(fixture::run_job(c.path(), "/R").error, -1);
    EXPECT_EQ(fixture::run_job(c.path(), "/M").error, -1);
    fixture::Result r = run_zornik({"C:", "/M"}, {{'C', c.path()}});
    EXPECT_EQ(r.status, 0) << "a drive that an in-process job had locked: " << r.err;
}
