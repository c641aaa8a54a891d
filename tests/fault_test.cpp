// Faults of the host: runs killed or interrupted at random moments, entries
// the host refuses to delete, a file-size limit or a full disk while the
// archive or the log is written, and a tree that changes while a job runs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "catalogue/list.h"
#include "control/control.h"
#include "control/state.h"
#include "platform/disk.h"
#include "platform/linux/testing.h"
#include "run.h"
#include "session.h"
#include "tree.h"

using fixture::MARK;
using fixture::HEADER;
using fixture::FILE_GONE;
using fixture::DIR_GONE;
using fixture::dos_lines;
using fixture::launch_zornik;
using fixture::Launch;
using fixture::list_tree;
using fixture::make_tree;
using fixture::read_file;
using fixture::TempDir;

namespace fs = std::filesystem;

namespace {

const std::string HIDE = "\033[?25l", SHOW = "\033[?25h";

// The drive that the interrupted runs work on: the archive keeps CONFIG.SYS
// and KEEP\K.TXT; ten directories of 300 files each are to go.
const std::string KEEP_ARCHIVE =
    dos_lines({MARK, "C:\\\xFE", "ZORNIK.LOG", "CONFIG.SYS", "ZORNIK._C_", MARK, "C:\\KEEP\\\xFE", "K.TXT"});

std::vector<std::string> doomed_tree()
{
    std::vector<std::string> t = {"CONFIG.SYS=keep", "KEEP/K.TXT=keep"};
    for (int d = 0; d < 10; d++)
        for (int f = 0; f < 300; f++)
            t.push_back("TMP" + std::to_string(d) + "/F" + std::to_string(1000 + f) + ".TMP");
    return t;
}

// The DOS path of a clean host path below the drive's root.
std::string dos_path(const std::string &rel)
{
    std::string p = "C:\\" + rel;
    std::replace(p.begin(), p.end(), '/', '\\');
    return p;
}

// Every complete deletion line of a log; a line cut off by a kill is not one.
std::vector<std::string> deletions_logged(const std::string &log)
{
    std::vector<std::string> out;
    std::string::size_type at = 0, end;
    while ((end = log.find("\r\n", at)) != std::string::npos) {
        std::string line = log.substr(at, end - at);
        for (const std::string &p : {FILE_GONE, DIR_GONE})
            if (line.compare(0, p.size(), p) == 0)
                out.push_back(line.substr(p.size()));
        at = end + 2;
    }
    return out;
}

struct Outcome {
    size_t deleted = 0;
    size_t unlogged = 0;
};

// After a /R on doomed_tree that ended in any way: nothing listed is gone,
// every logged entry is gone, and every entry that is gone is logged but at
// most one.
Outcome check_deletions(const TempDir &c, const std::vector<std::string> &tree, const std::string &why)
{
    Outcome o;
    std::vector<std::string> logged = deletions_logged(read_file(c / "ZORNIK.LOG"));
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

long elapsed_us(std::chrono::steady_clock::time_point since)
{
    return (long)std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

// How long an undisturbed /R on doomed_tree takes here.
long maintenance_us()
{
    TempDir c;
    std::vector<std::string> tree = doomed_tree();
    make_tree(c.path(), tree);
    fixture::write_file(c / "ZORNIK._C_", KEEP_ARCHIVE);
    auto t0 = std::chrono::steady_clock::now();
    fixture::Result r = launch_zornik({"C:", "/R"}, {{'C', c.path()}}, Launch());
    long us = elapsed_us(t0);
    EXPECT_EQ(r.status, 0) << r.err;
    Outcome o = check_deletions(c, tree, "undisturbed");
    EXPECT_EQ(o.deleted, 3010u);
    EXPECT_EQ(o.unlogged, 0u);
    return us;
}

// True when a child of this process can drop to uid and gid 65534.
bool can_become_nobody()
{
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0 ? 0 : 1);
    int st = 0;
    return pid > 0 && ::waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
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
        std::vector<std::string> tree = doomed_tree();
        make_tree(c.path(), tree);
        fixture::write_file(c / "ZORNIK._C_", KEEP_ARCHIVE);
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
    std::printf("%d kills over a %ld us run, %d of them while it deleted, %d between a deletion and its line\n",
                kills, full, mid_run, between);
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
            std::vector<std::string> tree = doomed_tree();
            make_tree(c.path(), tree);
            fixture::write_file(c / "ZORNIK._C_", KEEP_ARCHIVE);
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
            ASSERT_GE(r.out.size(), SHOW.size()) << why;
            EXPECT_EQ(r.out.substr(r.out.size() - SHOW.size()), SHOW) << why << ": the cursor stays hidden";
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
            ASSERT_GE(r.out.size(), SHOW.size()) << why;
            EXPECT_EQ(r.out.substr(r.out.size() - SHOW.size()), SHOW) << why << ": the cursor stays hidden";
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
            EXPECT_GE(got.size(), after_step[steps]) << why << ": lines written before step " << steps
                                                           << " are missing";
            mid_run++;
        }
    }
    EXPECT_GT(mid_run, 0) << "no signal landed in the section pass";
}

// ---- an unfinished /C ------------------------------------------------------
//
// A drive recorded a while ago, with files added since and the log of an
// earlier run: /C is to record the additions. Whatever stops it, /R and /M
// must not act on what it wrote, nor on the earlier archive once /C has
// begun to write over it.

namespace {

const std::string EARLIER_LOG = "earlier log\r\n";

struct Recorded {
    std::vector<std::string> tree;   // at the time of the earlier archive
    std::vector<std::string> added;  // since then
    std::string earlier;             // that archive
    std::string full;                // what an undisturbed /C writes now
    long full_us = 0;                // and how long it takes
};

void lay_recorded(const std::string &root, const Recorded &d)
{
    make_tree(root, d.tree);
    make_tree(root, d.added);
    fixture::write_file(root + "/ZORNIK._C_", d.earlier);
    fixture::write_file(root + "/ZORNIK.LOG", EARLIER_LOG);
}

// dirs directories of files files each, recorded; then a few files added
// here and there, and more in a new directory.
Recorded recorded(int dirs, int files, int more = 0)
{
    Recorded d;
    for (int i = 0; i < dirs; i++)
        for (int f = 0; f < files; f++)
            d.tree.push_back("D" + std::to_string(100 + i) + "/F" + std::to_string(1000 + f) + ".DAT");
    d.added = {"NEW/", "NEW/REPORT.DOC", "D100/ADDED.TXT", "ROOT.NEW"};
    for (int f = 0; f < more; f++)
        d.added.push_back("NEW/A" + std::to_string(1000 + f) + ".TXT");
    TempDir t;
    make_tree(t.path(), d.tree);
    EXPECT_EQ(launch_zornik({"C:", "/C"}, {{'C', t.path()}}, Launch()).status, 0);
    d.earlier = read_file(t / "ZORNIK._C_");
    TempDir c;
    lay_recorded(c.path(), d);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(launch_zornik({"C:", "/C"}, {{'C', c.path()}}, Launch()).status, 0);
    d.full_us = elapsed_us(t0);
    d.full = read_file(c / "ZORNIK._C_");
    return d;
}

// The drive's entries but the archive and the log.
std::vector<std::string> entries_of(const std::string &root)
{
    std::vector<std::string> t = list_tree(root);
    t.erase(std::remove_if(t.begin(), t.end(),
                           [](const std::string &e) { return e == "f ZORNIK._C_" || e == "f ZORNIK.LOG"; }),
            t.end());
    return t;
}

bool ends_with(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// /M, then /R, on an archive that is not to be acted on: both stop with
// error 4; /M leaves the earlier log as it was, /R deletes nothing.
void expect_refused(const std::string &root, const std::string &why)
{
    const std::vector<std::string> before = entries_of(root);
    const std::string log = read_file(root + "/ZORNIK.LOG");
    for (const char *option : {"/M", "/R"}) {
        fixture::Result r = launch_zornik({"C:", option}, {{'C', root}}, Launch());
        EXPECT_EQ(r.status, 1) << why << ", " << option;
        EXPECT_TRUE(ends_with(r.out, "\nERROR: Archive incorrect."))
            << why << ", " << option << ": " << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 40));
        EXPECT_EQ(entries_of(root), before) << why << ", " << option;
        if (option[1] == 'M') {
            EXPECT_EQ(read_file(root + "/ZORNIK.LOG"), log) << why << ": /M changed the earlier log";
        }
    }
}

}  // namespace

// /C killed or interrupted at random moments. Killed in its walk, it leaves
// the earlier archive out of force; killed later, an archive that is not
// whole. /M and /R refuse both, unless /C had sealed the whole archive.
TEST(Interrupted, AnUnfinishedCreateIsNeverActedOn)
{
    const Recorded d = recorded(60, 25);
    // Most of a short run is the start of the process: the moments are
    // drawn from the time after it.
    auto t0 = std::chrono::steady_clock::now();
    launch_zornik({"/?"}, {}, Launch());
    const long start_us = std::min(elapsed_us(t0), d.full_us / 2);
    std::mt19937 rng(20261224);
    std::uniform_int_distribution<long> moment(start_us, d.full_us);
    int tried = 0, unstarted = 0, walk = 0, mid_write = 0, sealed = 0;
    for (int sig : {SIGKILL, SIGINT, SIGTERM, SIGHUP}) {
        for (int i = 0; i < 8; i++) {
            TempDir c;
            lay_recorded(c.path(), d);
            Launch how;
            how.signal = sig;
            how.signal_after_us = moment(rng);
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
            expect_refused(c.path(), why);
        }
    }
    std::printf("%d kills of a %ld us /C, from %ld us on: %d before the job began, %d in its walk and %d "
                "while it wrote (/M and /R refused each, deleting nothing), %d after its seal\n",
                tried, d.full_us, start_us, unstarted, walk, mid_write, sealed);
    EXPECT_GT(walk, 0) << "no kill fell in the walk";
    EXPECT_GT(mid_write, 0) << "no kill fell while /C wrote";
}

// Entries the host will not delete, make writable or enter: error 2 at that
// entry, the deletions before it logged, the rest left. Needs another user
// than the owner of the refused entries.
TEST(Refused, EntriesTheHostWillNotChangeStopTheRun)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to make entries that the run (as nobody) does not own";
    if (!can_become_nobody())
        GTEST_SKIP() << "root here cannot become nobody (no CAP_SETUID)";
    struct Case {
        const char *why;
        mode_t dir_mode;   // M, owned by root
        bool nobody_owns_dir;
        mode_t file_mode;  // M/X.TMP, owned by root; 0: none
        std::vector<std::string> logged;
        std::vector<std::string> left;
        std::string err;   // standard error: what failed, where and why
    } cases[] = {
        {"a file in a directory this user may not write", 0755, false, 0644,
         {"C:\\A1.TMP", "C:\\A2.TMP"}, {"d M/", "f M/X.TMP", "f Z.TMP"},
         "zornik: cannot delete C:\\M\\X.TMP: Permission denied\n"},
        {"a read-only file of another user cannot be made writable", 0755, true, 0444,
         {"C:\\A1.TMP", "C:\\A2.TMP"}, {"d M/", "f M/X.TMP [ro]", "f Z.TMP"},
         "zornik: cannot make writable C:\\M\\X.TMP: Operation not permitted\n"},
        {"a read-only directory of another user cannot be made writable", 0555, false, 0,
         {"C:\\A1.TMP", "C:\\A2.TMP"}, {"d M/", "f Z.TMP"},
         "zornik: cannot make writable C:\\M: Operation not permitted\n"},
        {"a directory this user may not enter", 0700, false, 0644,
         {"C:\\A1.TMP", "C:\\A2.TMP"}, {"d M/", "f M/X.TMP", "f Z.TMP"},
         "zornik: cannot enter C:\\M: Permission denied\n"},
    };
    for (const Case &k : cases) {
        TempDir base;
        ::chmod(base.path().c_str(), 0755);
        std::string c = base / "drive";
        make_tree(c, {"A1.TMP", "A2.TMP", "M/", "Z.TMP"});
        if (k.file_mode != 0)
            make_tree(c, {"M/X.TMP"});
        fixture::write_file(c + "/ZORNIK._C_", dos_lines({MARK, "C:\\\xFE", "ZORNIK.LOG", "ZORNIK._C_"}));
        for (const auto &e : fs::recursive_directory_iterator(c))
            if (e.path().filename() != "M" && e.path().parent_path().filename() != "M") {
                ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
            }
        ASSERT_EQ(::chown(c.c_str(), 65534, 65534), 0);
        if (k.nobody_owns_dir) {
            ASSERT_EQ(::chown((c + "/M").c_str(), 65534, 65534), 0);
        }
        if (k.file_mode != 0)
            ::chmod((c + "/M/X.TMP").c_str(), k.file_mode);
        ::chmod((c + "/M").c_str(), k.dir_mode);

        Launch how;
        how.as_nobody = true;
        fixture::Result r = launch_zornik({"C:", "/R"}, {{'C', c}}, how);
        EXPECT_EQ(r.status, 1) << k.why << r.err;
        ASSERT_GE(r.out.size(), 31u) << k.why;
        EXPECT_EQ(r.out.substr(r.out.size() - 31), "\nERROR: Operating system error.") << k.why;
        EXPECT_EQ(r.err, k.err) << k.why;
        std::vector<std::string> lines;
        for (const std::string &p : k.logged)
            lines.push_back(FILE_GONE + p);
        EXPECT_EQ(read_file(c + "/ZORNIK.LOG"), HEADER + dos_lines(lines)) << k.why;
        ::chmod((c + "/M").c_str(), 0755);  // so that M can be listed, and shows no [ro]
        std::vector<std::string> left = list_tree(c);
        left.erase(std::remove_if(left.begin(), left.end(),
                                  [](const std::string &e) { return e.find(" ZORNIK.") != std::string::npos; }),
                   left.end());
        EXPECT_EQ(left, k.left) << k.why;
    }
}

// An immutable file, which not even root deletes: the same stop.
TEST(Refused, AnImmutableFileStopsTheRun)
{
    TempDir c;
    make_tree(c.path(), {"A.TMP", "M/", "M/X.TMP", "Z.TMP"});
    fixture::write_file(c / "ZORNIK._C_", dos_lines({MARK, "C:\\\xFE", "ZORNIK.LOG", "ZORNIK._C_"}));
    int fd = ::open((c / "M/X.TMP").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int flags = 0;
    bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                     (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (!immutable) {
        ::close(fd);
        GTEST_SKIP() << "cannot set the immutable flag here (needs root and a file system that has it)";
    }
    fixture::Result r = launch_zornik({"C:", "/R"}, {{'C', c.path()}}, Launch());
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.substr(r.out.size() - 31), "\nERROR: Operating system error.");
    EXPECT_EQ(r.err, "zornik: cannot delete C:\\M\\X.TMP: Operation not permitted\n");
    EXPECT_EQ(read_file(c / "ZORNIK.LOG"), HEADER + dos_lines({FILE_GONE + "C:\\A.TMP"}));
    EXPECT_TRUE(fixture::exists(c / "M/X.TMP"));
    EXPECT_TRUE(fixture::exists(c / "Z.TMP"));
}

// The archive's or the log's name taken by something that is not a regular
// file of the drive: a link out of it (symbolic or hard), a directory, a
// FIFO. The job stops with error 1 before it changes anything, and nothing
// outside is written.
TEST(OwnFiles, TakenNamesStopTheJobUntouched)
{
    struct Case {
        const char *why;
        const char *option;
        const char *name;  // ZORNIK._C_ or ZORNIK.LOG
        char kind;         // 'l' link to a file outside, 'h' hard link to one,
                           // 'd' directory, 'p' FIFO
    } cases[] = {
        {"/C: the archive is a link out of the drive", "/C", "ZORNIK._C_", 'l'},
        {"/C: the archive is a directory", "/C", "ZORNIK._C_", 'd'},
        {"/R: the archive is a link out of the drive", "/R", "ZORNIK._C_", 'l'},
        {"/R: the log is a link out of the drive", "/R", "ZORNIK.LOG", 'l'},
        {"/R: the log is a directory", "/R", "ZORNIK.LOG", 'd'},
        {"/R: the log is a FIFO", "/R", "ZORNIK.LOG", 'p'},
        {"/M: the log is a link out of the drive", "/M", "ZORNIK.LOG", 'l'},
        {"/M: the archive is a FIFO", "/M", "ZORNIK._C_", 'p'},
        {"/C: the archive is a hard link to a file outside", "/C", "ZORNIK._C_", 'h'},
        {"/R: the log is a hard link to a file outside", "/R", "ZORNIK.LOG", 'h'},
        {"/M: the log is a hard link to a file outside", "/M", "ZORNIK.LOG", 'h'},
    };
    for (const Case &k : cases) {
        TempDir c, outside;
        make_tree(outside.path(), {"target=outside"});
        make_tree(c.path(), {"A.TMP", "DOS/", "DOS/B.TMP"});
        if (std::string(k.name) != "ZORNIK._C_")
            fixture::write_file(c / "ZORNIK._C_", dos_lines({MARK, "C:\\\xFE", "ZORNIK.LOG", "ZORNIK._C_", "X.TXT"}));
        std::string path = c / k.name;
        if (k.kind == 'l')
            ASSERT_EQ(::symlink((outside / "target").c_str(), path.c_str()), 0);
        else if (k.kind == 'h')
            ASSERT_EQ(::link((outside / "target").c_str(), path.c_str()), 0);
        else if (k.kind == 'd')
            ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
        else
            ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        std::vector<std::string> before = list_tree(c.path());
        fixture::Result r = launch_zornik({"C:", k.option}, {{'C', c.path()}}, Launch());
        EXPECT_EQ(r.status, 1) << k.why;
        ASSERT_GE(r.out.size(), 40u) << k.why;
        EXPECT_EQ(r.out.substr(r.out.size() - 40), "\nERROR: Destination file did not create.") << k.why;
        std::string reason = k.kind == 'h' ? "the file has another hard link, maybe outside the drive"
                                           : "not a regular file";
        EXPECT_EQ(r.err, "zornik: cannot open C:\\" + std::string(k.name) + ": " + reason + "\n") << k.why;
        EXPECT_EQ(read_file(outside / "target"), "outside") << k.why;
        std::vector<std::string> after = list_tree(c.path());
        // /R may have created its log before it met the archive.
        for (std::vector<std::string> *t : {&before, &after})
            t->erase(std::remove(t->begin(), t->end(), "f ZORNIK.LOG"), t->end());
        EXPECT_EQ(after, before) << k.why;
    }
}

// A file-size limit hit while the archive or the log is written: error 1 and
// no completion message; what was deleted before is logged but the last.
TEST(WriteFailures, AFileSizeLimitIsError1)
{
    std::vector<std::string> many;
    for (int f = 0; f < 1000; f++)
        many.push_back("F" + std::to_string(10000 + f) + ".TXT");
    std::string missing_archive = MARK + "\r\nC:\\\xFE\r\nZORNIK.LOG\r\n";
    for (int f = 0; f < 1000; f++)
        missing_archive += "GONE" + std::to_string(1000 + f) + ".TXT\r\n";
    struct Case {
        const char *why;
        const char *option;
        const char *archive;  // 0: none before the run
        long limit;
        const char *grown;     // the file that meets the limit
    } cases[] = {
        {"/C: the archive outgrows the limit", "/C", nullptr, 4096, "ZORNIK._C_"},
        {"/C: no byte of the archive may be written", "/C", nullptr, 0, "ZORNIK._C_"},
        {"/R: the log outgrows the limit", "/R", "keep", 2048, "ZORNIK.LOG"},
        {"/R: room for the header, not for the trailer", "/R", "all", (long)HEADER.size(), "ZORNIK.LOG"},
        {"/M: the log outgrows the limit", "/M", "missing", 1024, "ZORNIK.LOG"},
    };
    for (const Case &k : cases) {
        TempDir c;
        make_tree(c.path(), many);
        std::string archive;
        if (k.archive && std::string(k.archive) == "keep")
            archive = dos_lines({MARK, "C:\\\xFE", "ZORNIK.LOG", "ZORNIK._C_"});
        if (k.archive && std::string(k.archive) == "all") {
            fixture::Result made = launch_zornik({"C:", "/C"}, {{'C', c.path()}}, Launch());
            ASSERT_EQ(made.status, 0);
            archive = read_file(c / "ZORNIK._C_");
        }
        if (k.archive && std::string(k.archive) == "missing")
            archive = missing_archive;
        if (k.archive)
            fixture::write_file(c / "ZORNIK._C_", archive);
        Launch how;
        how.file_size_limit = k.limit;
        fixture::Result r = launch_zornik({"C:", k.option}, {{'C', c.path()}}, how);
        EXPECT_EQ(r.status, 1) << k.why << r.err;
        ASSERT_GE(r.out.size(), 40u) << k.why;
        EXPECT_EQ(r.out.substr(r.out.size() - 40), "\nERROR: Destination file did not create.") << k.why;
        EXPECT_EQ(r.err, "zornik: cannot write C:\\" + std::string(k.grown) + ": File too large\n") << k.why;
        EXPECT_EQ(r.out.find("created\n"), std::string::npos) << k.why;
        EXPECT_LE(read_file(c / k.grown).size(), (size_t)k.limit) << k.why;
        if (std::string(k.option) == "/R") {
            std::vector<std::string> logged = deletions_logged(read_file(c / "ZORNIK.LOG"));
            size_t gone = 0;
            for (const std::string &f : many)
                gone += !fixture::exists(c / f);
            EXPECT_LE(gone, logged.size() + 1) << k.why << ": deletions without a log line";
            for (const std::string &p : logged)
                EXPECT_FALSE(fixture::exists(c / p.substr(3))) << k.why << ": logged but there: " << p;
        }
    }
}

// A full disk (a small tmpfs filled up) while /C writes the archive or /M
// writes the log: error 1 and no completion message.
TEST(WriteFailures, AFullDiskIsError1)
{
    for (const char *option : {"/C", "/M"}) {
        TempDir c;
        if (::mount("zornik-test", c.path().c_str(), "tmpfs", 0, "size=256k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here (needs privileges)";
        std::string missing = MARK + "\r\nC:\\\xFE\r\nZORNIK.LOG\r\n";
        for (int f = 0; f < 2000; f++)
            missing += "GONE" + std::to_string(1000 + f) + ".TXT\r\n";
        make_tree(c.path(), {"A.TXT", "DOS/", "DOS/EDIT.COM"});
        if (std::string(option) == "/M")
            fixture::write_file(c / "ZORNIK._C_", missing);
        // Whatever room is left goes to a filler, a page at a time.
        {
            int fd = ::open((c / "FILLER").c_str(), O_CREAT | O_WRONLY, 0644);
            static const char page[4096] = {};
            while (::write(fd, page, sizeof page) > 0) {
            }
            ::close(fd);
        }
        fixture::Result r = launch_zornik({"C:", option}, {{'C', c.path()}}, Launch());
        ::umount2(c.path().c_str(), MNT_DETACH);
        EXPECT_EQ(r.status, 1) << option << r.err;
        ASSERT_GE(r.out.size(), 40u) << option;
        EXPECT_EQ(r.out.substr(r.out.size() - 40), "\nERROR: Destination file did not create.") << option;
        std::string file = std::string(option) == "/C" ? "ZORNIK._C_" : "ZORNIK.LOG";
        EXPECT_EQ(r.err, "zornik: cannot write C:\\" + file + ": No space left on device\n") << option;
    }
}

// /C that cannot write all of its archive, for a file-size limit or a full
// disk: error 1, and what it wrote is not acted on; the earlier archive,
// written over, is not either.
TEST(WriteFailures, ACreateThatCouldNotWriteAllIsNeverActedOn)
{
    const Recorded d = recorded(40, 40, 400);
    struct Case {
        const char *why;
        long limit;  // -1: a full disk instead
    } cases[] = {
        {"room for part of the placeholder", 5},
        {"room for the placeholder only", 9},
        {"room for the first sections", 100},
        {"room for less than a buffer", 4096},
        {"room for all but the last byte", (long)d.full.size() - 1},
        {"a full disk", -1},
    };
    for (const Case &k : cases) {
        TempDir c;
        if (k.limit < 0 && ::mount("zornik-test", c.path().c_str(), "tmpfs", 0, "size=1m") != 0) {
            std::printf("%s: skipped, a tmpfs cannot be mounted here (needs privileges)\n", k.why);
            continue;
        }
        lay_recorded(c.path(), d);
        Launch how;
        if (k.limit >= 0) {
            how.file_size_limit = k.limit;
        } else {
            // What room is left goes to a filler: the new archive, longer
            // than the earlier one, cannot have the room that one leaves.
            int fd = ::open((c / "FILLER").c_str(), O_CREAT | O_WRONLY, 0644);
            static const char page[4096] = {};
            while (::write(fd, page, sizeof page) > 0) {
            }
            ::close(fd);
        }
        fixture::Result r = launch_zornik({"C:", "/C"}, {{'C', c.path()}}, how);
        EXPECT_EQ(r.status, 1) << k.why << r.err;
        EXPECT_TRUE(ends_with(r.out, "\nERROR: Destination file did not create.")) << k.why;
        EXPECT_EQ(r.out.find("created\n"), std::string::npos) << k.why;
        std::string archive = read_file(c / "ZORNIK._C_");
        EXPECT_NE(archive, d.earlier) << k.why << ": the earlier archive was not written over";
        EXPECT_LT(archive.size(), d.full.size()) << k.why;
        expect_refused(c.path(), k.why);
        if (k.limit < 0)
            ::umount2(c.path().c_str(), MNT_DETACH);
    }
}

// ---- a tree that changes while a job runs ----------------------------------
//
// A hook in the drive layer changes the tree at the start of the n-th disk
// call of a job, for every n the undisturbed job reaches, in-process.

namespace {

// Archived: these. Added after the archive was made: the UNLISTED ones.
const std::vector<std::string> LISTED = {"CONFIG.SYS", "DOS/", "DOS/EDIT.COM", "WORK/", "WORK/NOTES.TXT",
                                         "WORK/KEEP/", "WORK/KEEP/K.TXT", "WORK/KEEP/DEEP/", "WORK/KEEP/DEEP/D.TXT"};
const std::vector<std::string> UNLISTED = {"ROOT.TMP", "TMP/", "TMP/A.TMP", "TMP/B.TMP", "TMP/SUB/", "TMP/SUB/C.TMP",
                                           "WORK/OLD.TMP"};

struct Change {
    const char *why;
    int error;                         // a fatal error the change may cause besides error 2; -1: none
    std::vector<std::string> touched;  // host paths (and what is below them) the change may alter
    std::function<void(const std::string &root, const std::string &outside)> apply;
};

void quietly(int) {}

const std::vector<Change> &changes()
{
    static const std::vector<Change> all = {
        {"files appear everywhere", -1, {"NEW.TMP", "TMP/NEW.TMP", "WORK/NEW.TMP", "WORK/KEEP/NEW.TMP"},
         [](const std::string &r, const std::string &) {
             for (const char *f : {"NEW.TMP", "TMP/NEW.TMP", "WORK/NEW.TMP", "WORK/KEEP/NEW.TMP"})
                 quietly(::close(::open((r + "/" + f).c_str(), O_CREAT | O_WRONLY, 0644)));
         }},
        {"a directory with a file appears", -1, {"WORK/NEWDIR"},
         [](const std::string &r, const std::string &) {
             quietly(::mkdir((r + "/WORK/NEWDIR").c_str(), 0755));
             quietly(::close(::open((r + "/WORK/NEWDIR/X.TMP").c_str(), O_CREAT | O_WRONLY, 0644)));
         }},
        {"an unlisted file goes", -1, {"TMP/A.TMP"},
         [](const std::string &r, const std::string &) { quietly(::unlink((r + "/TMP/A.TMP").c_str())); }},
        {"an unlisted subtree goes", -1, {"TMP"},
         [](const std::string &r, const std::string &) {
             std::error_code ec;
             fs::remove_all(r + "/TMP", ec);
         }},
        {"an unlisted directory becomes a link out of the drive", -1, {"TMP"},
         [](const std::string &r, const std::string &o) {
             std::error_code ec;
             fs::remove_all(r + "/TMP", ec);
             quietly(::symlink(o.c_str(), (r + "/TMP").c_str()));
         }},
        {"an unlisted file becomes a link out of the drive", -1, {"ROOT.TMP"},
         [](const std::string &r, const std::string &o) {
             quietly(::unlink((r + "/ROOT.TMP").c_str()));
             quietly(::symlink((o + "/keep.txt").c_str(), (r + "/ROOT.TMP").c_str()));
         }},
        {"twins appear in a listed directory without subdirectories", -1, {"DOS/EDIT.COM", "DOS/edit.com"},
         [](const std::string &r, const std::string &) {
             quietly(::close(::open((r + "/DOS/edit.com").c_str(), O_CREAT | O_WRONLY, 0644)));
         }},
        {"twins appear in a listed directory", -1, {"WORK/NOTES.TXT", "WORK/notes.txt"},
         [](const std::string &r, const std::string &) {
             quietly(::close(::open((r + "/WORK/notes.txt").c_str(), O_CREAT | O_WRONLY, 0644)));
         }},
        // A refused root hides the archive from /R and /M: "Archive not found".
        {"twins appear in the root", 3, {"CONFIG.SYS", "config.sys"},
         [](const std::string &r, const std::string &) {
             quietly(::close(::open((r + "/config.sys").c_str(), O_CREAT | O_WRONLY, 0644)));
         }},
        {"a listed directory goes", -1, {"WORK/KEEP/DEEP"},
         [](const std::string &r, const std::string &) {
             std::error_code ec;
             fs::remove_all(r + "/WORK/KEEP/DEEP", ec);
         }},
    };
    return all;
}

bool touched(const Change &change, const std::string &entry)
{
    std::string e = entry.back() == '/' ? entry.substr(0, entry.size() - 1) : entry;
    for (const std::string &t : change.touched)
        if (e == t || e.compare(0, t.size() + 1, t + "/") == 0)
            return true;
    return false;
}

int calls = 0, change_at = -1;
std::function<void()> pending;

void on_disk_call()
{
    if (calls++ == change_at && pending)
        pending();
}

// One job in-process with drive C: on root and the store capped at
// block_limit blocks (-1: none); the fatal error's number, or -1 after a
// good end.
int run_job(const std::string &root, const char *option, long block_limit = -1)
{
    fixture::Session session;
    session.map('C', root);
    dos::host::set_block_limit(block_limit);
    char a0[] = "zornik", a1[] = "C:", a2[3] = {option[0], option[1], 0};
    char *argv[] = {a0, a1, a2, nullptr};
    calls = 0;
    dos::host::set_disk_call_hook(on_disk_call);
    int result = -1;
    try {
        MAIN_Start();
        MAIN_Parameters(3, argv);
        MAIN_Operate();
        MAIN_End();
    } catch (const fixture::Exited &) {
        result = numerror;
    }
    dos::host::set_disk_call_hook(nullptr);
    return result;
}

struct Drive {
    TempDir base;
    std::string root = base / "drive";
    std::string outside = base / "outside";
    Drive(const std::string &archive)
    {
        make_tree(outside, {"keep.txt=outside", "sub/", "sub/inner.txt=outside"});
        std::vector<std::string> tree = LISTED;
        tree.insert(tree.end(), UNLISTED.begin(), UNLISTED.end());
        make_tree(root, tree);
        if (!archive.empty())
            fixture::write_file(root + "/ZORNIK._C_", archive);
    }
};

std::string listed_archive()
{
    TempDir c;
    make_tree(c.path(), LISTED);
    EXPECT_EQ(run_job(c.path(), "/C"), -1);
    return read_file(c / "ZORNIK._C_");
}

// Sections of an archive as the reader sees them: whatever line follows a
// marker line is a path line; file lines run up to the next marker line.
std::vector<std::vector<std::string>> sections_of(const std::string &archive)
{
    std::vector<std::vector<std::string>> out;
    std::string::size_type at = 0, end;
    bool after_mark = false;
    while ((end = archive.find("\r\n", at)) != std::string::npos) {
        std::string line = archive.substr(at, end - at);
        at = end + 2;
        if (after_mark) {
            out.push_back({line});
            after_mark = false;
        } else if (line == MARK) {
            after_mark = true;
        } else if (!out.empty()) {
            out.back().push_back(line);
        }
    }
    return out;
}

// Runs option with the change at every disk call the undisturbed job makes,
// and hands each outcome to check.
void sweep(const char *option, const std::string &archive,
           const std::function<void(const Change &, int at, int result, const Drive &)> &check)
{
    change_at = -1;
    int undisturbed;
    {
        Drive d(archive);
        run_job(d.root, option);
        undisturbed = calls;
    }
    ASSERT_GT(undisturbed, 10);
    std::printf("%s: %zu changes at each of %d disk calls\n", option, changes().size(), undisturbed + 1);
    for (const Change &change : changes()) {
        for (int at = 0; at <= undisturbed; at++) {
            Drive d(archive);
            const std::string root = d.root, outside = d.outside;
            pending = [&] { change.apply(root, outside); };
            change_at = at;
            int result = run_job(d.root, option);
            change_at = -1;
            pending = nullptr;
            std::vector<std::string> out = list_tree(d.outside);
            EXPECT_EQ(out, (std::vector<std::string>{"d sub/", "f keep.txt", "f sub/inner.txt"}))
                << change.why << " at call " << at;
            EXPECT_EQ(read_file(d.outside + "/keep.txt"), "outside") << change.why << " at call " << at;
            check(change, at, result, d);
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

}  // namespace

TEST(TreeChanges, MaintenanceNeverDeletesAListedEntry)
{
    sweep("/R", listed_archive(), [](const Change &change, int at, int result, const Drive &d) {
        EXPECT_TRUE(result == -1 || result == 2 || result == change.error)
            << change.why << " at call " << at << ": error " << result;
        std::set<std::string> listed_dos;
        for (const std::string &e : LISTED) {
            std::string rel = e.back() == '/' ? e.substr(0, e.size() - 1) : e;
            listed_dos.insert(dos_path(rel));
            if (!touched(change, e)) {
                EXPECT_TRUE(fixture::exists(d.root + "/" + rel)) << change.why << " at call " << at << ": " << e;
            }
        }
        for (const std::string &p : deletions_logged(read_file(d.root + "/ZORNIK.LOG")))
            EXPECT_EQ(listed_dos.count(p), 0u) << change.why << " at call " << at << ": logged " << p;
        // A run that ends well has judged every directory it could see.
        if (result != -1)
            return;
        for (const std::string &e : UNLISTED) {
            if (!touched(change, e)) {
                EXPECT_FALSE(fixture::exists(d.root + "/" + e)) << change.why << " at call " << at << ": " << e
                                                                << " stayed";
            }
        }
    });
}

TEST(TreeChanges, MissedReportChangesNothing)
{
    sweep("/M", listed_archive(), [](const Change &change, int at, int result, const Drive &d) {
        EXPECT_TRUE(result == -1 || result == 2 || result == change.error)
            << change.why << " at call " << at << ": error " << result;
        std::vector<std::string> all = LISTED;
        all.insert(all.end(), UNLISTED.begin(), UNLISTED.end());
        for (const std::string &e : all)
            if (!touched(change, e)) {
                EXPECT_TRUE(fixture::exists(d.root + "/" + e)) << change.why << " at call " << at << ": " << e;
            }
    });
}

// A /C that reports success has written a section, path line first, for
// every directory that the change left alone, listing each such file. A /C
// that stops, as one that ends well, never writes a marker line without its
// path line: it enters no directory that is not as its listing says.
TEST(TreeChanges, CreateThatEndsWellRecordsEverythingUntouched)
{
    sweep("/C", "", [](const Change &change, int at, int result, const Drive &d) {
        EXPECT_TRUE(result == -1 || result == 2 || result == change.error)
            << change.why << " at call " << at << ": error " << result;
        const std::string archive = read_file(d.root + "/ZORNIK._C_");
        std::vector<std::vector<std::string>> sections = sections_of(archive);
        for (const std::vector<std::string> &s : sections)
            EXPECT_TRUE(s[0].size() >= 4 && s[0].compare(0, 3, "C:\\") == 0 && s[0].back() == '\xFE')
                << change.why << " at call " << at << ": a section without its path line: " << s[0];
        const std::string last = MARK + "\r\n";
        EXPECT_FALSE(archive.size() >= last.size() && archive.compare(archive.size() - last.size(), last.size(), last) == 0)
            << change.why << " at call " << at << ": the last section has no path line";
        if (result != -1)
            return;
        std::vector<std::string> all = LISTED;
        all.insert(all.end(), UNLISTED.begin(), UNLISTED.end());
        all.push_back("");  // the root
        for (const std::string &e : all) {
            if (touched(change, e))
                continue;
            bool dir = e.empty() || e.back() == '/';
            std::string rel = dir && !e.empty() ? e.substr(0, e.size() - 1) : e;
            std::string key, name;
            if (dir) {
                key = dos_path(rel) + (rel.empty() ? "" : "\\") + "\xFE";
            } else {
                std::string::size_type slash = rel.rfind('/');
                std::string parent = slash == std::string::npos ? "" : rel.substr(0, slash);
                key = dos_path(parent) + (parent.empty() ? "" : "\\") + "\xFE";
                name = rel.substr(slash + 1);
            }
            bool found = false;
            for (const std::vector<std::string> &s : sections)
                if (s[0] == key)
                    found = dir || std::find(s.begin() + 1, s.end(), name) != s.end();
            EXPECT_TRUE(found) << change.why << " at call " << at << ": " << (e.empty() ? "the root" : e)
                               << " is not recorded";
        }
    });
}

// Twins that appear after a directory was entered refuse it to the next
// search as well, rather than return two entries under one DOS name.
TEST(TreeChanges, ASearchRefusesTwinsThatAppearedLater)
{
    TempDir c;
    make_tree(c.path(), {"DOS/EDIT.COM"});
    fixture::Session session;
    session.map('C', c.path());
    ASSERT_EQ(dos::chdir("C:\\DOS"), 0);
    dos::ffblk blk;
    std::vector<std::string> names;
    for (int fin = dos::findfirst("*.*", &blk, dos::FA_DIREC); fin == 0; fin = dos::findnext(&blk))
        names.push_back(blk.ff_name);
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "EDIT.COM"}));
    make_tree(c.path(), {"DOS/edit.com"});
    EXPECT_NE(dos::findfirst("*.*", &blk, dos::FA_DIREC), 0);
    EXPECT_NE(session.warnings.find("C:\\DOS is refused"), std::string::npos) << session.warnings;
}

// The built program against a second party that keeps changing the tree
// while /R runs: unlisted files and directories come and go, twins appear,
// unlisted entries turn into links out of the drive. The run may stop with
// an error, but never crashes, never deletes a listed entry and never
// reaches outside.
TEST(TreeChanges, MaintenanceAgainstAConcurrentWriter)
{
    std::vector<std::string> listed = {"CONFIG.SYS=keep", "KEEP/K.TXT=keep", "KEEP/SUB/S.TXT=keep"};
    std::string archive = dos_lines({MARK, "C:\\\xFE", "ZORNIK.LOG", "CONFIG.SYS", "ZORNIK._C_", MARK,
                                     "C:\\KEEP\\\xFE", "K.TXT", MARK, "C:\\KEEP\\SUB\\\xFE", "S.TXT"});
    for (unsigned round = 0; round < 10; round++) {  // the writer slows down from round to round
        TempDir base;
        std::string c = base / "drive", outside = base / "outside";
        make_tree(outside, {"keep.txt=outside", "sub/inner.txt=outside"});
        std::vector<std::string> tree = listed;
        for (int d = 0; d < 5; d++)
            for (int f = 0; f < 400; f++)
                tree.push_back("TMP" + std::to_string(d) + "/F" + std::to_string(1000 + f) + ".TMP");
        make_tree(c, tree);
        fixture::write_file(c + "/ZORNIK._C_", archive);

        std::atomic<bool> done(false);
        std::thread writer([&] {
            std::mt19937 rng(round);
            std::error_code ec;
            while (!done) {
                std::string dir = "TMP" + std::to_string(rng() % 5);
                std::string name = "F" + std::to_string(1000 + rng() % 400) + ".TMP";
                // The writer itself never goes through a link.
                int fd = ::open((c + "/" + dir).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
                const int create = O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW;
                switch (rng() % 6) {
                case 0: quietly(::close(::openat(fd, name.c_str(), create, 0644))); break;
                case 1: quietly(::unlinkat(fd, name.c_str(), 0)); break;
                case 2:
                    quietly(::unlinkat(fd, name.c_str(), 0));
                    quietly(::symlinkat((outside + "/keep.txt").c_str(), fd, name.c_str()));
                    break;
                case 3:  // a twin of a listed-looking name
                    for (char &ch : name)
                        ch = (char)std::tolower((unsigned char)ch);
                    quietly(::close(::openat(fd, name.c_str(), create, 0644)));
                    break;
                case 4:
                    fs::remove_all(c + "/" + dir, ec);
                    quietly(::symlink((outside + "/sub").c_str(), (c + "/" + dir).c_str()));
                    break;
                case 5: fs::create_directories(c + "/KEEP/NEW" + std::to_string(rng() % 3) + "/X", ec); break;
                }
                if (fd >= 0)
                    ::close(fd);
                std::this_thread::sleep_for(std::chrono::microseconds(50 << (round % 5)));
            }
        });
        fixture::Result r = launch_zornik({"C:", "/R"}, {{'C', c}}, Launch());
        done = true;
        writer.join();
        std::string why = "round " + std::to_string(round);
        EXPECT_TRUE(r.status == 0 || r.status == 1) << why << ": status " << r.status << "\n" << r.err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << why << r.err;
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << why << r.err;
        EXPECT_EQ(read_file(c + "/CONFIG.SYS"), "keep") << why;
        EXPECT_EQ(read_file(c + "/KEEP/K.TXT"), "keep") << why;
        EXPECT_EQ(read_file(c + "/KEEP/SUB/S.TXT"), "keep") << why;
        EXPECT_EQ(read_file(outside + "/keep.txt"), "outside") << why;
        EXPECT_EQ(read_file(outside + "/sub/inner.txt"), "outside") << why;
        EXPECT_EQ(list_tree(outside), (std::vector<std::string>{"d sub/", "f keep.txt", "f sub/inner.txt"})) << why;
        std::vector<std::string> logged = deletions_logged(read_file(c + "/ZORNIK.LOG"));
        std::printf("%s: status %d after %zu deletions\n", why.c_str(), r.status, logged.size());
        for (const std::string &p : logged)
            EXPECT_TRUE(p.rfind("C:\\TMP", 0) == 0 || p.rfind("C:\\KEEP\\NEW", 0) == 0)
                << why << ": logged " << p;
    }
}

// The directory list outgrowing the store at any of its appends stops every
// job before it changes the drive: /C leaves the earlier archive out of
// force, /R deletes nothing, /M keeps the earlier log.
TEST(HeapExhausted, EveryJobStopsBeforeItChangesTheDrive)
{
    const std::string archive = listed_archive();
    struct Case {
        const char *option;
        int cards;  // the list's length in an undisturbed run
    } cases[] = {{"/C", 7}, {"/R", 5}, {"/M", 5}};
    for (const Case &k : cases) {
        for (int room = 0; room < k.cards; room++) {
            Drive d(k.option[1] == 'C' ? "" : archive);
            fixture::write_file(d.root + "/ZORNIK.LOG", "earlier log");
            if (k.option[1] == 'C')
                fixture::write_file(d.root + "/ZORNIK._C_", "earlier archive");
            std::vector<std::string> before = list_tree(d.root);
            int result = run_job(d.root, k.option, room);
            std::string why = std::string(k.option) + " with room for " + std::to_string(room) + " records";
            EXPECT_EQ(result, 0) << why;
            std::vector<std::string> after = list_tree(d.root);
            EXPECT_EQ(after, before) << why;
            if (k.option[1] == 'C')
                EXPECT_EQ(read_file(d.root + "/ZORNIK._C_"), fixture::DRAFT + "\r\nrchive") << why;
            else if (k.option[1] == 'R')
                EXPECT_EQ(read_file(d.root + "/ZORNIK.LOG"), HEADER) << why;
            else
                EXPECT_EQ(read_file(d.root + "/ZORNIK.LOG"), "earlier log") << why;
        }
        Drive d(k.option[1] == 'C' ? "" : archive);
        EXPECT_EQ(run_job(d.root, k.option, k.cards), -1) << k.option << ": enough room";
    }
}

// A commit of the archive that fails, be it the earlier archive's, the
// whole archive's before its seal or the seal's own: error 1, and nothing
// that /M or /R would act on, though the seal's marker line had reached the
// system.
TEST(WriteFailures, AFailedCommitLeavesNothingToActOn)
{
    const Recorded d = recorded(3, 3);
    const char *which[] = {"the earlier archive's", "the whole archive's", "the seal's"};
    for (long k = 0; k < 3; k++) {
        TempDir c;
        lay_recorded(c.path(), d);
        const std::vector<std::string> before = entries_of(c.path());
        dos::host::set_commit_fault([k](long index) { return index == k; });
        int result = run_job(c.path(), "/C");
        dos::host::set_commit_fault(nullptr);
        std::string why = std::string(which[k]) + " commit failed";
        EXPECT_EQ(result, 1) << why;
        EXPECT_EQ(run_job(c.path(), "/M"), 4) << why;
        EXPECT_EQ(read_file(c / "ZORNIK.LOG"), EARLIER_LOG) << why;
        EXPECT_EQ(run_job(c.path(), "/R"), 4) << why;
        EXPECT_EQ(entries_of(c.path()), before) << why;
    }
}

// Every prefix of what /C has written at each of its commits, which is
// what a power cut may leave on the disk, is refused by /M and /R: the
// earlier archive once /C has begun to write over it, and the whole new one
// until its seal.
TEST(WriteFailures, EveryPrefixOfAnUnsealedArchiveIsRefused)
{
    const Recorded d = recorded(2, 3);
    TempDir c;
    lay_recorded(c.path(), d);
    std::vector<std::string> committed;
    const std::string archive = c / "ZORNIK._C_";
    dos::host::set_commit_fault([&](long) {
        committed.push_back(read_file(archive));
        return false;
    });
    EXPECT_EQ(run_job(c.path(), "/C"), -1);
    dos::host::set_commit_fault(nullptr);
    ASSERT_EQ(committed.size(), 3u) << "commits: the earlier archive's, the whole one's, the seal's";
    EXPECT_EQ(committed[2], d.full);
    EXPECT_EQ(read_file(archive), d.full);
    const std::vector<std::string> before = entries_of(c.path());
    for (int n = 0; n < 2; n++) {
        const std::string &state = committed[n];
        for (size_t len = 0; len <= state.size(); len++) {
            std::string why = (n == 0 ? "the earlier archive, " : "the unsealed archive, ") + std::to_string(len) +
                              " of " + std::to_string(state.size()) + " bytes";
            fixture::write_file(archive, state.substr(0, len));
            fixture::write_file(c / "ZORNIK.LOG", EARLIER_LOG);
            ASSERT_EQ(run_job(c.path(), "/M"), 4) << why;
            ASSERT_EQ(read_file(c / "ZORNIK.LOG"), EARLIER_LOG) << why;
            ASSERT_EQ(run_job(c.path(), "/R"), 4) << why;
            ASSERT_EQ(entries_of(c.path()), before) << why;
        }
    }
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
