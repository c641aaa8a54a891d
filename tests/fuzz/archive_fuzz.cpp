// Arbitrary archive bytes through the reader, /M and /R, over a small fixed
// drive with a sentinel folder beside it. /M may change nothing but its log;
// /R may delete only what the archive does not list, must log every
// deletion, and when it ends well must have left exactly what is listed.
// Which entries are listed is worked out here from the bytes, independently
// of the reader.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/host.h"
#include "session.h"
#include "texts.h"
#include "tree.h"

namespace {

using fixture::MARK;

// The drive: host path below the root; a trailing "/" for a directory.
// Links point into the sentinel folder; " [ro]" clears the write bit.
// clang-format off
const char *const DRIVE[] = {
    "CONFIG.SYS",  "AUTOEXEC.BAT", "Long File Name.txt", "RO.TXT [ro]", "DOS/",          "DOS/EDIT.COM",
    "DOS/OLD/",    "DOS/OLD/X.BAK", "WORK/",             "WORK/notes.txt", "WORK/.hidden", "WORK/SUB/",
    "WORK/SUB/A.TXT", "RODIR/F.TXT", "RODIR/ [ro]",      "EMPTY/",
    // Keys and paths close to the limits: a current directory of 62
    // characters and a file name of 12.
    "DEEP/DIRECTOR/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/LONGNAME.EXT",
};
// clang-format on
const char *const LINKS[][2] = {{"LINK", "keep.txt"}, {"DLINK", "sub"}};
const char *const OUTSIDE[] = {"keep.txt=must stay", "sub/", "sub/inner.txt=must stay"};

struct Entry {
    std::string host;  // relative host path
    std::string dos;   // full DOS path, "C:\DOS\EDIT.COM"
    std::string dir;   // the key of the directory that holds it
    std::string name;  // its DOS name
    bool is_dir;
};

std::string strip_flag(std::string s)
{
    const std::string flag = " [ro]";
    if (s.size() > flag.size() && s.compare(s.size() - flag.size(), flag.size(), flag) == 0)
        s.resize(s.size() - flag.size());
    return s;
}

std::vector<Entry> entries()
{
    std::vector<std::string> hosts;
    std::set<std::string> seen;
    for (const char *line : DRIVE) {
        std::string h = strip_flag(line);
        bool dir = h.back() == '/';
        if (dir)
            h.pop_back();
        // The directories on the way, which the tree builder makes too.
        for (std::string::size_type slash = h.find('/'); slash != std::string::npos; slash = h.find('/', slash + 1))
            if (seen.insert(h.substr(0, slash)).second)
                hosts.push_back(h.substr(0, slash) + "/");
        if (seen.insert(h).second)
            hosts.push_back(h + (dir ? "/" : ""));
    }
    for (auto &l : LINKS)
        hosts.push_back(l[0]);
    std::vector<Entry> out;
    for (std::string h : hosts) {
        Entry e;
        e.is_dir = h.back() == '/';
        if (e.is_dir)
            h.pop_back();
        e.host = h;
        std::string dos = "C:";
        std::string::size_type from = 0;
        for (;;) {
            std::string::size_type slash = h.find('/', from);
            std::string part = h.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
            e.dir = (dos == "C:" ? "C:\\" : dos + "\\") + "\xFE";
            e.name = dos::host::dos_name(part);
            dos += "\\" + e.name;
            if (slash == std::string::npos)
                break;
            from = slash + 1;
        }
        e.dos = dos;
        out.push_back(e);
    }
    return out;
}

// The archive as its lines: 0x1A ends it, 0x0D is dropped, a line keeps 79
// bytes and ends at a zero byte; nothing follows the last line feed.
std::vector<std::string> lines_of(const uint8_t *data, size_t size)
{
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < size && data[i] != 0x1A; i++) {
        if (data[i] == '\r')
            continue;
        if (data[i] == '\n')
            lines.emplace_back();
        else
            lines.back() += (char)data[i];
    }
    if (lines.back().empty())
        lines.pop_back();
    for (std::string &l : lines) {
        if (l.size() > 79)
            l.resize(79);
        l = l.c_str();
    }
    return lines;
}

struct Section {
    std::string key;
    std::vector<std::string> files;
};

// Whatever follows a marker line is a path line; its file lines run up to
// the next marker line.
std::vector<Section> sections_of(const std::vector<std::string> &lines)
{
    std::vector<Section> out;
    size_t i = 1;
    while (i < lines.size()) {
        Section s;
        s.key = lines[i++];
        while (i < lines.size() && lines[i] != MARK)
            s.files.push_back(lines[i++]);
        i++;
        out.push_back(s);
    }
    return out;
}

bool listed(const std::vector<Section> &sections, const Entry &e)
{
    if (e.is_dir) {
        for (const Section &s : sections)
            if (s.key == e.dos + "\\\xFE")
                return true;
        return false;
    }
    for (const Section &s : sections) {
        if (s.key != e.dir)
            continue;
        for (const std::string &f : s.files)
            if (f == e.name)
                return true;
        return false;  // only the first section with the key counts
    }
    return false;
}

[[noreturn]] void fail(const char *what, const std::string &detail)
{
    std::fprintf(stderr, "archive_fuzz: %s: %s\n", what, detail.c_str());
    std::abort();
}

std::string drive_root;

// One job in-process; the fatal error's number, or -1 after a good end.
int run(const char *option)
{
    return fixture::run_job(drive_root, option).error;
}

bool present(const std::string &rel)
{
    struct stat st;
    return ::lstat((drive_root + "/" + rel).c_str(), &st) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::vector<Entry> all = entries();
    fixture::TempDir base;
    drive_root = base / "drive";
    std::string outside = base / "outside";
    std::vector<std::string> tree(std::begin(DRIVE), std::end(DRIVE));
    for (auto &l : LINKS)
        tree.push_back(std::string(l[0]) + " -> " + outside + "/" + l[1]);
    fixture::make_tree(outside, {std::begin(OUTSIDE), std::end(OUTSIDE)});
    fixture::make_tree(drive_root, tree);
    fixture::write_file(drive_root + "/ZORNIK._C_", std::string((const char *)data, size));
    const std::vector<std::string> drive_before = fixture::list_tree(drive_root);
    const std::vector<std::string> outside_before = fixture::list_tree(outside);
    const std::string keep = fixture::read_file(outside + "/keep.txt");

    std::vector<std::string> lines = lines_of(data, size);
    bool marked = !lines.empty() && lines[0] == MARK;
    std::vector<Section> sections = sections_of(lines);
    bool has_root = false;
    for (const Section &s : sections)
        has_root = has_root || s.key == "C:\\\xFE";

    int look = run("/M");
    if (!marked && look != 4)
        fail("/M took an archive without a first marker line", std::to_string(look));
    std::vector<std::string> after = fixture::list_tree(drive_root);
    after.erase(std::remove(after.begin(), after.end(), "f ZORNIK.LOG"), after.end());
    if (after != drive_before)
        fail("/M changed the drive", "");

    int maint = run("/R");
    if (!(marked && has_root) && maint != 4)
        fail("/R took an archive that is not the drive's", std::to_string(maint));
    const std::vector<std::string> lines_logged =
        fixture::deletions_logged(fixture::read_file(drive_root + "/ZORNIK.LOG"));
    std::set<std::string> logged(lines_logged.begin(), lines_logged.end());
    std::set<std::string> gone;
    for (const Entry &e : all) {
        bool here = present(e.host);
        if (!here)
            gone.insert(e.dos);
        if (!here && listed(sections, e))
            fail("/R deleted a listed entry", e.dos);
        if (here && maint == -1 && !listed(sections, e))
            fail("/R ended well but left an unlisted entry", e.dos);
    }
    if (logged != gone)
        fail("the log does not name exactly the deletions",
             std::to_string(logged.size()) + " logged, " + std::to_string(gone.size()) + " gone");
    if (!present("ZORNIK._C_") || !present("ZORNIK.LOG"))
        fail("/R deleted its own archive or log", "");
    if (fixture::list_tree(outside) != outside_before || fixture::read_file(outside + "/keep.txt") != keep)
        fail("something outside the drive changed", "");
    return 0;
}
