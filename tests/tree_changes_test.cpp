// A tree that changes while a job runs. A hook in the drive layer changes
// the tree at the start of the n-th disk call of an in-process job, for
// every n the undisturbed job reaches; and the built program runs against a
// second party that keeps changing the tree.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "assertions.h"
#include "faults.h"
#include "platform/disk.h"
#include "run.h"
#include "session.h"
#include "texts.h"
#include "tree.h"

using fixture::deletions_logged;
using fixture::dos_lines;
using fixture::dos_path;
using fixture::ends_with;
using fixture::launch_zornik;
using fixture::Launch;
using fixture::LISTED;
using fixture::listed_archive;
using fixture::list_tree;
using fixture::make_tree;
using fixture::MARK;
using fixture::MixedDrive;
using fixture::read_file;
using fixture::TempDir;
using fixture::UNLISTED;

namespace fs = std::filesystem;

namespace {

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
        {"files appear everywhere",
         -1,
         {"NEW.TMP", "TMP/NEW.TMP", "WORK/NEW.TMP", "WORK/KEEP/NEW.TMP"},
         [](const std::string &r, const std::string &) {
             for (const char *f : {"NEW.TMP", "TMP/NEW.TMP", "WORK/NEW.TMP", "WORK/KEEP/NEW.TMP"})
                 quietly(::close(::open((r + "/" + f).c_str(), O_CREAT | O_WRONLY, 0644)));
         }},
        {"a directory with a file appears",
         -1,
         {"WORK/NEWDIR"},
         [](const std::string &r, const std::string &) {
             quietly(::mkdir((r + "/WORK/NEWDIR").c_str(), 0755));
             quietly(::close(::open((r + "/WORK/NEWDIR/X.TMP").c_str(), O_CREAT | O_WRONLY, 0644)));
         }},
        {"an unlisted file goes",
         -1,
         {"TMP/A.TMP"},
         [](const std::string &r, const std::string &) { quietly(::unlink((r + "/TMP/A.TMP").c_str())); }},
        {"an unlisted subtree goes",
         -1,
         {"TMP"},
         [](const std::string &r, const std::string &) {
             std::error_code ec;
             fs::remove_all(r + "/TMP", ec);
         }},
        {"an unlisted directory becomes a link out of the drive",
         -1,
         {"TMP"},
         [](const std::string &r, const std::string &o) {
             std::error_code ec;
             fs::remove_all(r + "/TMP", ec);
             quietly(::symlink(o.c_str(), (r + "/TMP").c_str()));
         }},
        {"an unlisted file becomes a link out of the drive",
         -1,
         {"ROOT.TMP"},
         [](const std::string &r, const std::string &o) {
             quietly(::unlink((r + "/ROOT.TMP").c_str()));
             quietly(::symlink((o + "/keep.txt").c_str(), (r + "/ROOT.TMP").c_str()));
         }},
        {"twins appear in a listed directory without subdirectories",
         -1,
         {"DOS/EDIT.COM", "DOS/edit.com"},
         [](const std::string &r, const std::string &) {
             quietly(::close(::open((r + "/DOS/edit.com").c_str(), O_CREAT | O_WRONLY, 0644)));
         }},
        {"twins appear in a listed directory",
         -1,
         {"WORK/NOTES.TXT", "WORK/notes.txt"},
         [](const std::string &r, const std::string &) {
             quietly(::close(::open((r + "/WORK/notes.txt").c_str(), O_CREAT | O_WRONLY, 0644)));
         }},
        // A refused root hides the archive from /R and /M: "Archive not found".
        {"twins appear in the root",
         3,
         {"CONFIG.SYS", "config.sys"},
         [](const std::string &r, const std::string &) {
             quietly(::close(::open((r + "/config.sys").c_str(), O_CREAT | O_WRONLY, 0644)));
         }},
        {"a listed directory goes",
         -1,
         {"WORK/KEEP/DEEP"},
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

// Sections of an archive as the reader sees them: whatever line follows a
// marker line is a path line; file lines run up to the next marker line.
std::vector<std::vector<std::string>> sections_of(const std::string &archive)
{
    std::vector<std::vector<std::string>> out;
    bool after_mark = false;
    for (const std::string &line : fixture::lines_of(archive)) {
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
           const std::function<void(const Change &, int at, int result, const MixedDrive &)> &check)
{
    int undisturbed;
    {
        MixedDrive d(archive);
        undisturbed = fixture::run_job(d.root, option).disk_calls;
    }
    ASSERT_GT(undisturbed, 10);
    std::printf("%s: %zu changes at each of %d disk calls\n", option, changes().size(), undisturbed + 1);
    for (const Change &change : changes()) {
        for (int at = 0; at <= undisturbed; at++) {
            MixedDrive d(archive);
            fixture::InProcess how;
            how.change_at = at;
            how.change = [&] { change.apply(d.root, d.outside); };
            int result = fixture::run_job(d.root, option, how).error;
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
    sweep("/R", listed_archive(), [](const Change &change, int at, int result, const MixedDrive &d) {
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
                EXPECT_FALSE(fixture::exists(d.root + "/" + e))
                    << change.why << " at call " << at << ": " << e << " stayed";
            }
        }
    });
}

TEST(TreeChanges, MissedReportChangesNothing)
{
    sweep("/M", listed_archive(), [](const Change &change, int at, int result, const MixedDrive &d) {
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
    sweep("/C", "", [](const Change &change, int at, int result, const MixedDrive &d) {
        EXPECT_TRUE(result == -1 || result == 2 || result == change.error)
            << change.why << " at call " << at << ": error " << result;
        const std::string archive = read_file(d.root + "/ZORNIK._C_");
        std::vector<std::vector<std::string>> sections = sections_of(archive);
        for (const std::vector<std::string> &s : sections)
            EXPECT_TRUE(s[0].size() >= 4 && s[0].compare(0, 3, "C:\\") == 0 && s[0].back() == '\xFE')
                << change.why << " at call " << at << ": a section without its path line: " << s[0];
        EXPECT_FALSE(ends_with(archive, MARK + "\r\n"))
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

// Twins that appear after a directory was entered show in the next search,
// both, each of them said to be a twin.
TEST(TreeChanges, ASearchShowsTwinsThatAppearedLater)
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
    names.clear();
    for (int fin = dos::findfirst("*.*", &blk, dos::FA_DIREC); fin == 0; fin = dos::findnext(&blk))
        names.push_back(blk.ff_name + std::string(dos::twin(&blk) ? " twin" : ""));
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "EDIT.COM twin", "EDIT.COM twin"}));
}

// The built program against a second party that keeps changing the tree
// while /R runs: unlisted files and directories come and go, twins appear,
// unlisted entries turn into links out of the drive. The run may stop with
// an error, but never crashes, never deletes a listed entry and never
// reaches outside.
TEST(TreeChanges, MaintenanceAgainstAConcurrentWriter)
{
    std::vector<std::string> listed = {"CONFIG.SYS=keep", "KEEP/K.TXT=keep", "KEEP/SUB/S.TXT=keep"};
    std::string archive = dos_lines({MARK, "C:\\\xFE", "ZORNIK.LOG", "CONFIG.SYS", "ZORNIK._C_", MARK, "C:\\KEEP\\\xFE",
                                     "K.TXT", MARK, "C:\\KEEP\\SUB\\\xFE", "S.TXT"});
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
                case 0:
                    quietly(::close(::openat(fd, name.c_str(), create, 0644)));
                    break;
                case 1:
                    quietly(::unlinkat(fd, name.c_str(), 0));
                    break;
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
                case 5:
                    fs::create_directories(c + "/KEEP/NEW" + std::to_string(rng() % 3) + "/X", ec);
                    break;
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
            EXPECT_TRUE(p.rfind("C:\\TMP", 0) == 0 || p.rfind("C:\\KEEP\\NEW", 0) == 0) << why << ": logged " << p;
    }
}
