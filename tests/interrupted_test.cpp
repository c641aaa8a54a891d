// Runs killed or interrupted at random moments: /R names every deletion it
// made in its log but at most the last, a terminal gets its cursor back, a
// /C stopped anywhere leaves nothing that /R or /M acts on; and a console
// reader that goes away ends nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>

#include "assertions.h"
#include "faults.h"
#include "run.h"
#include "texts.h"
#include "tree.h"

using fixture::dos_lines;
using fixture::dos_path;
using fixture::elapsed_us;
using fixture::ends_with;
using fixture::HIDE;
using fixture::launch_zornik;
using fixture::Launch;
using fixture::make_tree;
using fixture::MARK;
using fixture::read_file;
using fixture::SHOW;
using fixture::TempDir;

namespace fs = std::filesystem;

namespace {

// The drive that the interrupted runs work on: the archive keeps CONFIG.SYS
// and KEEP\K.TXT; ten directories of 300 files each are to go.
const std::string KEEP_ARCHIVE =
    dos_lines({MARK, "C:\\\xFE", "ZORNIK.LOG", "CONFIG.SYS", "ZORNIK._C_", MARK, "C:\\KEEP\\\xFE", "K.TXT"});

// Lays the drive out below root, archive and all; gives its entries.
std::vector<std::string> lay_doomed(const std::string &root)
{
    std::vector<std::string> t = {"CONFIG.SYS=keep", "KEEP/K.TXT=keep"};
    for (int d = 0; d < 10; d++)
        for (int f = 0; f < 300; f++)
            t.push_back("TMP" + std::to_string(d) + "/F" + std::to_string(1000 + f) + ".TMP");
    make_tree(root, t);
    fixture::write_file(root + "/ZORNIK._C_", KEEP_ARCHIVE);
    return t;
}

struct Outcome {
    size_t deleted = 0;
    size_t unlogged = 0;
};

// After a /R on the drive of lay_doomed that ended in any way: nothing
// listed is gone, every logged entry is gone, and every entry that is gone
// is logged but at most one.
Outcome check_deletions(const TempDir &c, const std::vector<std::string> &tree, const std::string &why)
{
    Outcome o;
    std::vector<std::string> logged = fixture::deletions_logged(read_file(c / "ZORNIK.LOG"));
    std::set<std::string> logged_set(logged.begin(), logged.end());
    EXPECT_EQ(logged_set.size(), logged.size()) << why << ": an entry logged twice";
    EXPECT_EQ(read_file(c / "CONFIG.SYS"), "keep") << why;
    EXPECT_EQ(read_file(c / "KEEP/K.TXT"), "keep") << why;
    std::set<std::string> dirs;
    for (std::string rel : tree) {
        rel = rel.substr(0, rel.find('='));
        std::string::size_type slash = rel.find('/');
        if (slash != std::string::npos)
            dirs.insert(rel.substr(0, slash));
        std::string dos = dos_path(rel);
        bool gone = !fixture::exists(c / rel);
        bool logged_here = logged_set.count(dos) != 0;
        EXPECT_FALSE(logged_here && !gone) << why << ": logged but still there: " << dos;
        o.deleted += gone;
        o.unlogged += gone && !logged_here;
    }
    for (const std::string &d : dirs) {
        bool gone = !fixture::exists(c / d);
        o.deleted += gone;
        o.unlogged += gone && logged_set.count(dos_path(d)) == 0;
    }
    EXPECT_LE(o.unlogged, 1u) << why << ": deletions without a log line";
    return o;
}

// How long an undisturbed /R on that drive takes here.
long maintenance_us()
{
    TempDir c;
    const std::vector<std::string> tree = lay_doomed(c.path());
    auto t0 = std::chrono::steady_clock::now();
    fixture::Result r = launch_zornik({"C:", "/R"}, {{'C', c.path()}}, Launch());
    long us = elapsed_us(t0);
    EXPECT_EQ(r.status, 0) << r.err;
    Outcome o = check_deletions(c, tree, "undisturbed");
    EXPECT_EQ(o.deleted, 3010u);
    EXPECT_EQ(o.unlogged, 0u);
    return us;
}

}  // namespace

// Each log entry reaches the operating system as it is made, so a run killed
// at any moment names every deletion it made but at most the last.
TEST(Interrupted, KilledMaintenanceLogsEveryDeletionButTheLast)
{
    const long full = maintenance_us();
    std::mt19937 rng(20261222);
    std::uniform_int_distribution<long> moment(0, full);
    int mid_run = 0, between = 0;
    const int kills = 40;
    for (int i = 0; i < kills; i++) {
        TempDir c;
        const std::vector<std::string> tree = lay_doomed(c.path());
        Launch how;
        how.signal = SIGKILL;
        how.signal_after_us = moment(rng);
        fixture::Result r = launch_zornik({"C:", "/R"}, {{'C', c.path()}}, how);
        std::string why = "killed after " + std::to_string(how.signal_after_us) + " us";
        EXPECT_TRUE(r.status == 128 + SIGKILL || r.status == 0) << why << ": " << r.status << r.err;
        Outcome o = check_deletions(c, tree, why);
        mid_run += o.deleted > 0 && o.deleted < 3010;
        between += o.unlogged == 1;
    }
    std::printf("%d kills over a %ld us run, %d of them while it deleted, %d between a deletion and its line\n", kills,
                full, mid_run, between);
    EXPECT_GT(mid_run, 0) << "no kill landed while the run deleted";
}

// SIGINT, SIGTERM or SIGHUP on a terminal: the cursor comes back, the log
// holds every deletion but at most the one under way, and the process dies
// of the signal.
TEST(Interrupted, SignalsOnATerminalShowTheCursorAndKeepTheLog)
{
    const long full = maintenance_us();
    std::mt19937 rng(7);
    std::uniform_int_distribution<long> moment(full / 10, full * 9 / 10);
    int mid_run = 0;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        for (int i = 0; i < 4; i++) {
            TempDir c;
            const std::vector<std::string> tree = lay_doomed(c.path());
            Launch how;
            how.tty = true;
            how.signal = sig;
            how.signal_after_us = moment(rng);
            fixture::Result r = launch_zornik({"C:", "/R"}, {{'C', c.path()}}, how);
            std::string why = std::string(strsignal(sig)) + " after " + std::to_string(how.signal_after_us) + " us";
            check_deletions(c, tree, why);
            if (r.status == 0)
                continue;  // the run was over first
            EXPECT_EQ(r.signal, sig) << why << ": a shell would not see the run as interrupted";
            if (r.out.find(HIDE) == std::string::npos)
                continue;  // nor had it begun
            mid_run++;
            EXPECT_TRUE(ends_with(r.out, SHOW)) << why << ": the cursor stays hidden";
        }
    }
    EXPECT_GT(mid_run, 0) << "no signal landed while the run went on";
}

// A /C stopped by SIGTERM leaves an archive that is the start of the full
// one, its first line still the placeholder, and holds at least every line
// written before the last spinner step the terminal showed: the stream's
// buffer is written out as the process dies.
TEST(Interrupted, TerminatedCreateKeepsEverythingWrittenBefore)
{
    TempDir c;
    std::vector<std::string> tree;
    for (int f = 0; f < 4000; f++)
        tree.push_back("F" + std::to_string(10000 + f) + ".TXT");
    make_tree(c.path(), tree);
    Launch plain;
    plain.tty = true;
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(launch_zornik({"C:", "/C"}, {{'C', c.path()}}, plain).status, 0);
    const long full = elapsed_us(t0);
    const std::string archive = read_file(c / "ZORNIK._C_");
    // Marker, path line, log-name line, then one file line per spinner step.
    std::vector<std::string::size_type> after_step;
    std::string::size_type at = 0;
    for (int line = 0; (at = archive.find("\r\n", at)) != std::string::npos; line++) {
        at += 2;
        if (line >= 2)
            after_step.push_back(at);
    }

    std::mt19937 rng(11);
    std::uniform_int_distribution<long> moment(0, full);
    int mid_run = 0;
    for (int i = 0; i < 12; i++) {
        fs::remove(c / "ZORNIK._C_");
        Launch how = plain;
        how.signal = SIGTERM;
        how.signal_after_us = moment(rng);
        fixture::Result r = launch_zornik({"C:", "/C"}, {{'C', c.path()}}, how);
        std::string why = "SIGTERM after " + std::to_string(how.signal_after_us) + " us";
        if (r.status == 0)
            continue;
        EXPECT_EQ(r.signal, SIGTERM) << why;
        if (r.out.find(HIDE) != std::string::npos) {
            EXPECT_TRUE(ends_with(r.out, SHOW)) << why << ": the cursor stays hidden";
        }
        size_t steps = 0;
        for (std::string::size_type s = 0; (s = r.out.find("\033[12G<", s)) != std::string::npos; s++)
            steps++;
        if (!fixture::exists(c / "ZORNIK._C_")) {
            EXPECT_EQ(steps, 0u) << why;
            continue;
        }
        std::string got = read_file(c / "ZORNIK._C_");
        if (got == archive)
            continue;  // sealed: only the end of the run was cut off
        std::string draft = fixture::DRAFT + archive.substr(MARK.size());
        EXPECT_EQ(draft.compare(0, got.size(), got), 0) << why << ": not the start of the unfinished archive";
        if (steps > 0) {
            ASSERT_LT(steps, after_step.size()) << why;
            EXPECT_GE(got.size(), after_step[steps])
                << why << ": lines written before step " << steps << " are missing";
            mid_run++;
        }
    }
    EXPECT_GT(mid_run, 0) << "no signal landed in the section pass";
}

// /C killed or interrupted at random moments. Killed in its walk, it leaves
// the earlier archive out of force; killed later, an archive that is not
// whole. /M and /R refuse both, unless /C had sealed the whole archive.
TEST(Interrupted, AnUnfinishedCreateIsNeverActedOn)
{
    const fixture::Recorded d = fixture::recorded(60, 25);
    // Most of a short run is the start of the process: the moments are
    // drawn from the time after it.
    long start_us = d.full_us / 2;
    for (int i = 0; i < 3; i++) {
        auto t0 = std::chrono::steady_clock::now();
        launch_zornik({"/?"}, {}, Launch());
        start_us = std::min(start_us, elapsed_us(t0));
    }
    std::mt19937 rng(20261224);
    const int signals[] = {SIGKILL, SIGINT, SIGTERM, SIGHUP};
    int tried = 0, unstarted = 0, walk = 0, mid_write = 0, sealed = 0;
    // Eight kills of each signal, then more until one fell in the walk and
    // one while /C wrote.
    for (int i = 0; i < 32 || ((walk == 0 || mid_write == 0) && i < 128); i++) {
        const int sig = signals[i % 4];
        TempDir c;
        fixture::lay_recorded(c.path(), d);
        Launch how;
        how.signal = sig;
        // Past the first 32, the moments go where none fell yet: the
        // writing is the end of the run, a short stretch once the walk has
        // left every listing behind.
        long from = start_us, to = d.full_us;
        if (i >= 32 && mid_write == 0)
            from = (start_us + 3 * d.full_us) / 4;
        else if (i >= 32 && walk == 0)
            to = (start_us + 3 * d.full_us) / 4;
        how.signal_after_us = std::uniform_int_distribution<long>(from, to)(rng);
        fixture::Result r = launch_zornik({"C:", "/C"}, {{'C', c.path()}}, how);
        std::string why = std::string(strsignal(sig)) + " after " + std::to_string(how.signal_after_us) + " us";
        tried++;
        std::string archive = read_file(c / "ZORNIK._C_");
        if (archive == d.full) {
            sealed++;  // the run was over, or all but over
            continue;
        }
        EXPECT_EQ(r.signal, sig) << why << ": an archive that is not whole, but no signal";
        if (archive == d.earlier) {
            // Stopped while the process started, before the job began:
            // nothing was asked of /C yet.
            unstarted++;
            continue;
        }
        if (archive == fixture::DRAFT + "\r\n" + d.earlier.substr(MARK.size() + 2))
            walk++;  // the earlier archive, no longer in force
        else
            mid_write++;
        fixture::expect_refused(c.path(), why);
    }
    std::printf("%d kills of a %ld us /C, from %ld us on: %d before the job began, %d in its walk and %d "
                "while it wrote (/M and /R refused each, deleting nothing), %d after its seal\n",
                tried, d.full_us, start_us, unstarted, walk, mid_write, sealed);
    EXPECT_GT(walk, 0) << "no kill fell in the walk";
    EXPECT_GT(mid_write, 0) << "no kill fell while /C wrote";
}

// Standard output into a pipe whose reader has gone: the job still ends as
// it would, with a whole archive, instead of dying half written.
TEST(Interrupted, AConsoleReaderThatGoesAwayEndsNothing)
{
    TempDir c;
    std::vector<std::string> tree;
    for (int i = 0; i < 2000; i++)
        tree.push_back("F" + std::to_string(i) + ".TXT");
    make_tree(c.path(), tree);
    std::string drive = "ZORNIK_DRIVE_C=" + c.path();
    char *envp[] = {&drive[0], nullptr};
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);  // as a shell starts it
        ::dup2(fds[1], 1);
        ::execle(ZORNIK_BIN, ZORNIK_BIN, "C:", "/C", (char *)nullptr, envp);
        ::_exit(127);
    }
    ::close(fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    std::string archive = read_file(c / "ZORNIK._C_");
    ASSERT_EQ(fixture::run_zornik({"C:", "/C"}, {{'C', c.path()}}).status, 0);
    EXPECT_EQ(archive, read_file(c / "ZORNIK._C_"));
}

// A stopping signal while /R lends a read-only directory of its user's the
// write bit for a deletion: the bit is always given back, however the kill
// falls. Without that, some kills leave the directory writable.
TEST(Interrupted, AStoppingSignalNeverLeavesALentWriteBit)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the lending is for a run that is not root";
    auto lay = [](const std::string &c) {
        std::vector<std::string> tree = {"RO/"};
        for (int f = 0; f < 3000; f++)
            tree.push_back("RO/F" + std::to_string(f) + ".TMP");
        make_tree(c, tree);
        fixture::write_file(c + "/ZORNIK._C_",
                            dos_lines({MARK, "C:\\\xFE", "ZORNIK.LOG", "ZORNIK._C_", MARK, "C:\\RO\\\xFE"}));
        for (const auto &e : fs::recursive_directory_iterator(c))
            ::lchown(e.path().c_str(), 65534, 65534);
        ::chown(c.c_str(), 65534, 65534);
        ::chmod((c + "/RO").c_str(), 0555);
    };
    auto mode_of = [](const std::string &path) {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
    };
    Launch how;
    how.as_nobody = true;
    long full;
    {
        TempDir base;
        ::chmod(base.path().c_str(), 0755);
        lay(base / "c");
        auto t0 = std::chrono::steady_clock::now();
        fixture::Result r = launch_zornik({"C:", "/R"}, {{'C', base / "c"}}, how);
        full = elapsed_us(t0);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_FALSE(fixture::exists(base / "c/RO/F0.TMP")) << "the run could not delete in RO";
        ASSERT_EQ(mode_of(base / "c/RO"), 0555u);
    }
    std::mt19937 rng(20261226);
    std::uniform_int_distribution<long> moment(full / 4, full);
    int mid_run = 0;
    for (int i = 0; i < 24; i++) {
        TempDir base;
        ::chmod(base.path().c_str(), 0755);
        lay(base / "c");
        how.signal = i % 2 ? SIGTERM : SIGINT;
        how.signal_after_us = moment(rng);
        fixture::Result r = launch_zornik({"C:", "/R"}, {{'C', base / "c"}}, how);
        std::string why = std::string(strsignal(how.signal)) + " after " + std::to_string(how.signal_after_us) + " us";
        EXPECT_EQ(mode_of(base / "c/RO"), 0555u) << why << ": " << r.status;
        mid_run += r.status == 128 + how.signal && !fixture::exists(base / "c/RO/F0.TMP") &&
                   fixture::exists(base / "c/RO/F2999.TMP");
    }
    EXPECT_GT(mid_run, 0) << "no signal came while the run deleted";
}
