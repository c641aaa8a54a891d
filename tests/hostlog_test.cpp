// The host log (ZORNIK_HOSTLOG=FILE): per run a start line, each line of
// ZORNIK.LOG with the entry's host path after a tab, and an end line with
// the exit status; ZORNIK.LOG itself as ever. Against real trees: every
// host path of /R existed before the run, is gone after it, and its names
// are those of the DOS path; /M's give the folder that holds the missing
// entry as it is now.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <csignal>
#include <set>

#include "platform/linux/host.h"
#include "run.h"
#include "texts.h"
#include "tree.h"

using fixture::DIR_GONE;
using fixture::FILE_GONE;
using fixture::make_tree;
using fixture::MISS_DIR;
using fixture::MISS_FILE;
using fixture::read_file;
using fixture::run_zornik;
using fixture::TempDir;

namespace {

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::string::size_type at = 0, end;
    while ((end = text.find('\n', at)) != std::string::npos) {
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (at < text.size())
        out.push_back(text.substr(at) + "<no line end>");
    return out;
}

// The log's entry lines, without their CR LF.
std::vector<std::string> entries_of(const std::string &log)
{
    std::vector<std::string> out;
    for (const std::string &l : fixture::lines_of(log))
        if (l.compare(0, 2, "  ") == 0)
            out.push_back(l);
    return out;
}

const std::regex START(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ start: (.*))");
const std::regex END(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ end: (.*))");

// One run's lines of a host log: its command, its entries, how it ended.
struct HostRun {
    std::string command;
    std::vector<std::string> entries;
    std::string end;
};

std::vector<HostRun> runs_of(const std::string &hostlog)
{
    std::vector<HostRun> runs;
    for (const std::string &l : lines_of(hostlog)) {
        std::smatch m;
        if (std::regex_match(l, m, START)) {
            runs.push_back({m[1], {}, ""});
        } else if (runs.empty() || !runs.back().end.empty()) {
            ADD_FAILURE() << "a line outside a run: " << l;
        } else if (std::regex_match(l, m, END)) {
            runs.back().end = m[1];
        } else {
            runs.back().entries.push_back(l);
        }
    }
    return runs;
}

// Every entry below root, by its host path.
std::set<std::string> host_paths(const std::string &root)
{
    std::set<std::string> out;
    for (std::string e : fixture::list_tree(root)) {
        e = e.substr(2);
        if (e.back() == '/')
            e.pop_back();
        out.insert(root + "/" + e);
    }
    return out;
}

// The DOS path that a host path below root has: each name's DOS name.
std::string dos_of(const std::string &root, const std::string &host)
{
    std::string out = "C:";
    std::string rest = host.substr(root.size());
    std::string::size_type at = 1, end;
    do {
        end = rest.find('/', at);
        out += "\\" + dos::host::dos_name(rest.substr(at, end - at));
        at = end + 1;
    } while (end != std::string::npos);
    return out;
}

}  // namespace

// /R: a deep unlisted tree of long names, a file beside listed ones, and a
// directory at the log's name, which goes first.
TEST(HostLog, EachDeletionBesideTheHostPathItHad)
{
    TempDir c, outside;
    make_tree(c.path(), {"Keep Me/", "Keep Me/a.txt", "notes.txt"});
    ASSERT_EQ(run_zornik({"C:", "/C"}, {{'C', c.path()}}).status, 0);
    make_tree(c.path(),
              {"My Files/", "My Files/Reports/", "My Files/Reports/CV final (v3).odt", "My Files/Reports/old.doc",
               "Keep Me/new one.txt", "NEW.TXT", "ZORNIK.LOG/", "ZORNIK.LOG/inside.txt"});
    const std::set<std::string> before = host_paths(c.path());
    const std::string hostlog = outside / "zornik.log";
    fixture::Result r = run_zornik({"C:", "/R"}, {{'C', c.path()}}, {{"ZORNIK_HOSTLOG", hostlog}});
    ASSERT_EQ(r.status, 0) << r.err;

    std::vector<HostRun> runs = runs_of(read_file(hostlog));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].command, "zornik C: /R");
    EXPECT_EQ(runs[0].end, "exit status 0");
    const std::vector<std::string> logged = entries_of(read_file(c / "ZORNIK.LOG"));
    ASSERT_EQ(runs[0].entries.size(), logged.size());
    ASSERT_EQ(logged.size(), 8u);
    const std::set<std::string> after = host_paths(c.path());
    for (size_t i = 0; i < logged.size(); i++) {
        const std::string &line = runs[0].entries[i];
        std::string::size_type tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        EXPECT_EQ(line.substr(0, tab), logged[i]) << "the line of ZORNIK.LOG";
        std::string host = line.substr(tab + 1);
        EXPECT_EQ(before.count(host), 1u) << host << ": not there before the run";
        // The log takes the directory's place.
        EXPECT_EQ(after.count(host), host == c / "ZORNIK.LOG" ? 1u : 0u) << host << ": still there";
        EXPECT_EQ(logged[i].substr(FILE_GONE.size()), dos_of(c.path(), host)) << host;
    }
    EXPECT_EQ(runs[0].entries[0], FILE_GONE + "C:\\ZORNIK.LOG\\INSIDE.TXT\t" + c / "ZORNIK.LOG/inside.txt");
    EXPECT_EQ(runs[0].entries[1], DIR_GONE + "C:\\ZORNIK.LOG\t" + c / "ZORNIK.LOG");
}

// /M: a miss gets the host path of the folder that holds it as the drive
// has it now, then the recorded names; a name that was an alias gives no
// host name back, and its line gets the DOS path.
TEST(HostLog, EachMissBesideWhereItWas)
{
    TempDir c, outside;
    make_tree(c.path(), {"Docs/", "Docs/notes.txt", "Docs/Long Name.txt", "Docs/kept.txt", "Old/", "Old/x.txt",
                         "Old Stuff/", "Old Stuff/y.txt"});
    ASSERT_EQ(run_zornik({"C:", "/C"}, {{'C', c.path()}}).status, 0);
    std::filesystem::remove(c / "Docs/notes.txt");
    std::filesystem::remove(c / "Docs/Long Name.txt");
    std::filesystem::remove_all(c / "Old");
    std::filesystem::remove_all(c / "Old Stuff");
    const std::string hostlog = outside / "zornik.log";
    fixture::Result r = run_zornik({"C:", "/M"}, {{'C', c.path()}}, {{"ZORNIK_HOSTLOG", hostlog}});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<HostRun> runs = runs_of(read_file(hostlog));
    ASSERT_EQ(runs.size(), 1u);
    const std::string docs_alias = dos::host::dos_name("Long Name.txt");
    const std::string stuff = dos::host::dos_name("Old Stuff");
    // In the archive's order: the root's sections, then depth first.
    std::vector<std::string> want = {
        MISS_FILE + "C:\\DOCS\\" + docs_alias + "\tC:\\DOCS\\" + docs_alias,
        MISS_FILE + "C:\\DOCS\\NOTES.TXT\t" + c / "Docs/NOTES.TXT",
        MISS_DIR + "C:\\OLD\t" + c / "OLD",
        MISS_FILE + "C:\\OLD\\X.TXT\t" + c / "OLD/X.TXT",
        MISS_DIR + "C:\\" + stuff + "\tC:\\" + stuff,
        MISS_FILE + "C:\\" + stuff + "\\Y.TXT\tC:\\" + stuff + "\\Y.TXT",
    };
    std::vector<std::string> got = runs[0].entries;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    std::vector<std::string> logged = entries_of(read_file(c / "ZORNIK.LOG"));
    ASSERT_EQ(logged.size(), runs[0].entries.size());
    for (size_t i = 0; i < logged.size(); i++)
        EXPECT_EQ(runs[0].entries[i].substr(0, logged[i].size() + 1), logged[i] + "\t");
    EXPECT_EQ(runs[0].end, "exit status 0");
}

// Runs append, each with its start and its end, however it ends; a host
// log that cannot be opened stops the run before it starts.
TEST(HostLog, EveryRunStartsAndEndsWithItsStatus)
{
    TempDir c, outside;
    make_tree(c.path(), {"KEEP.TXT"});
    const std::string hostlog = outside / "zornik.log";
    const std::map<std::string, std::string> env = {{"ZORNIK_HOSTLOG", hostlog}};
    struct Case {
        std::vector<std::string> args;
        std::string command, end;
    } cases[] = {
        {{"C:", "/M"}, "zornik C: /M", "exit status 1"},  // no archive yet
        {{"c:", "/c"}, "zornik c: /c", "exit status 0"},
        {{"C:"}, "zornik C:", "exit status 2"},
        {{"C:", "/R", "/tmp/cache"}, "zornik C: /R /tmp/cache", "exit status 2"},
        {{"C:", "/R", "two words"}, "zornik C: /R 'two words'", "exit status 0"},
        {{"/?"}, "zornik /?", "exit status 0"},
    };
    for (const Case &k : cases)
        run_zornik(k.args, {{'C', c.path()}}, env);
    std::vector<HostRun> runs = runs_of(read_file(hostlog));
    ASSERT_EQ(runs.size(), std::size(cases));
    for (size_t i = 0; i < runs.size(); i++) {
        EXPECT_EQ(runs[i].command, cases[i].command);
        EXPECT_EQ(runs[i].end, cases[i].end) << cases[i].command;
        EXPECT_TRUE(runs[i].entries.empty()) << cases[i].command;
    }
    for (const char *what : {"--help", "--version"}) {
        run_zornik({what}, {{'C', c.path()}}, env);
        EXPECT_EQ(runs_of(read_file(hostlog)).size(), std::size(cases)) << what << " is no run";
    }

    fixture::Result r = run_zornik({"C:", "/R"}, {{'C', c.path()}}, {{"ZORNIK_HOSTLOG", outside / "no/such.log"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zornik: cannot open host log " + outside / "no/such.log" +
                         " (ZORNIK_HOSTLOG): No such file or directory\n");
}

// The host log is the run's own file, as its output is: /R keeps it where
// the archive does not list it, and no job writes its log through it.
// Without that /R deletes the file it is writing to, and the lines after
// are lost.
TEST(HostLog, TheHostLogIsTheRunsOwn)
{
    TempDir c;
    make_tree(c.path(), {"KEEP.TXT"});
    ASSERT_EQ(run_zornik({"C:", "/C"}, {{'C', c.path()}}).status, 0);
    make_tree(c.path(), {"NEW.TXT", "logs/"});
    const std::string hostlog = c / "logs/zornik.log";
    fixture::Result r = run_zornik({"C:", "/R"}, {{'C', c.path()}}, {{"ZORNIK_HOSTLOG", hostlog}});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(fixture::exists(hostlog)) << "/R deleted its own host log";
    EXPECT_FALSE(fixture::exists(c / "NEW.TXT"));
    EXPECT_EQ(entries_of(read_file(c / "ZORNIK.LOG")), std::vector<std::string>{FILE_GONE + "C:\\NEW.TXT"});
    std::vector<HostRun> runs = runs_of(read_file(hostlog));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].entries, std::vector<std::string>{FILE_GONE + "C:\\NEW.TXT\t" + c / "NEW.TXT"});
    EXPECT_EQ(runs[0].end, "exit status 0");

    r = run_zornik({"C:", "/M"}, {{'C', c.path()}}, {{"ZORNIK_HOSTLOG", c / "ZORNIK.LOG"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zornik: cannot open C:\\ZORNIK.LOG: it is this run's host log\n");
}

// A run that a signal stops still writes its last line, from the signal's
// handler, after the lines of what it did.
TEST(HostLog, ARunStoppedByASignalSaysSo)
{
    TempDir c, outside;
    std::vector<std::string> tree = {"KEEP.TXT"};
    make_tree(c.path(), tree);
    ASSERT_EQ(run_zornik({"C:", "/C"}, {{'C', c.path()}}).status, 0);
    for (int d = 0; d < 10; d++)
        for (int f = 0; f < 300; f++)
            tree.push_back("TMP" + std::to_string(d) + "/F" + std::to_string(1000 + f) + ".TMP");
    make_tree(c.path(), tree);
    const std::string hostlog = outside / "zornik.log";
    fixture::Launch how;
    how.tty = true;
    how.env = {{"ZORNIK_HOSTLOG", hostlog}};
    fixture::Running run({"C:", "/R"}, {{'C', c.path()}}, how);
    ASSERT_TRUE(run.await("In process ..." + fixture::spin_on_terminal(20)));
    run.hold();
    run.send(SIGTERM);
    run.go_on();
    fixture::Result r = run.finish();
    EXPECT_EQ(r.signal, SIGTERM);
    std::vector<HostRun> runs = runs_of(read_file(hostlog));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].end, "stopped by signal 15");
    std::vector<std::string> logged = entries_of(read_file(c / "ZORNIK.LOG"));
    EXPECT_FALSE(runs[0].entries.empty());
    // Each deletion that the log names, the host log names first.
    ASSERT_GE(runs[0].entries.size(), logged.size());
    for (size_t i = 0; i < logged.size(); i++)
        EXPECT_EQ(runs[0].entries[i].substr(0, logged[i].size() + 1), logged[i] + "\t");
}
