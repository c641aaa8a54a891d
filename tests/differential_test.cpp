// The fast aids (the directory list's index and the per-level sets of a
// section's names, listings read ahead) against the straightforward scans,
// on random small trees and edited archives: /R and /M must leave the same
// log, console, tree and exit status either way, also on a file system
// whose listings give no entry's type; where the aids find no room, /R ends with the memory error
// before it changes anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "catalogue/index.h"
#include "catalogue/list.h"
#include "catalogue/table.h"
#include "catalogue/walksets.h"
#include "control/control.h"
#include "control/state.h"
#include "datafiles/archive.h"
#include "platform/linux/host.h"
#include "assertions.h"
#include "platform/linux/testing.h"
#include "session.h"
#include "texts.h"
#include "tree.h"

using fixture::MARK;
using fixture::Exited;
using fixture::let_age;
using fixture::Session;
using fixture::TempDir;

namespace {

// How a run looks from outside.
struct Outcome {
    int status;
    std::string console;
    std::string log;
    std::string archive;
    std::vector<std::string> tree;
};

enum Way { FAST, AHEAD, UNTYPED, UNTYPED_AHEAD, PLAIN, SHORT_OF_MEMORY };

// Runs job (0 /C, 1 /R, 2 /M) in-process on the drive at root: with the
// aids, the same with listings read ahead by threads of the layer's own,
// with the aids where listings give no entry's type (each entry then costs
// a status; read ahead or not), with the plain scans, or with the aids and
// the store capped at list_blocks, the records of the directory list
// itself, so that the index that /R builds is refused.
Outcome run_job(const std::string &root, int job, Way way, long list_blocks = -1)
{
    Outcome o;
    o.status = 0;
    {
        Session s;
        s.map('C', root);
        dos::host::set_listing_types(way != UNTYPED && way != UNTYPED_AHEAD);
        dos::host::set_read_ahead(way == AHEAD || way == UNTYPED_AHEAD ? 1 : 0);
        plainscan = way == PLAIN;
        if (way == SHORT_OF_MEMORY)
            dos::host::set_block_limit(list_blocks);
        try {
            MAIN_Start();
            drive = 0;
            option[job] = 1;
            MAIN_Operate();
            MAIN_End();
        } catch (const Exited &e) {
            o.status = e.status;
        }
        plainscan = 0;
        dos::host::set_block_limit(-1);
        dos::host::set_listing_types(true);
        o.console = s.console;
    }
    o.log = fixture::read_file(root + "/ZORNIK.LOG");
    o.archive = fixture::read_file(root + "/ZORNIK._C_");
    o.tree = fixture::list_tree(root);
    return o;
}

// A random small drive: a few directories up to three levels deep, files
// with clean, lower-case, long and hidden host names, some read-only.
class Drive {
public:
    explicit Drive(unsigned seed) : rng_(seed) {}

    std::vector<std::string> tree()
    {
        std::vector<std::string> lines;
        dirs_ = {""};
        fill("", 0, lines);
        return lines;
    }

    // Changes after /C: new files (some named like files of other
    // directories), new directory trees, removed files.
    std::vector<std::string> additions()
    {
        std::vector<std::string> lines;
        int n = pick(1, 8);
        for (int i = 0; i < n; i++) {
            const std::string &d = dirs_[pick(0, (int)dirs_.size() - 1)];
            if (pick(0, 3) == 0 && !files_.empty()) {
                // a name that some section lists, in another directory
                std::string f = files_[pick(0, (int)files_.size() - 1)];
                add_entry(d, f.substr(f.rfind('/') + 1), lines);
            } else if (pick(0, 4) == 0) {
                std::string sub = unique(d, "new" + std::to_string(i));
                lines.push_back(d + sub + "/");
                add_entry(d + sub + "/", "inner.txt", lines);
                if (pick(0, 1))
                    lines.push_back(d + sub + "/deeper/x.dat");
                if (pick(0, 2) == 0)
                    lines.push_back(d + sub + "/ [ro]");
            } else {
                add_entry(d, name(), lines);
            }
        }
        return lines;
    }

    std::vector<std::string> removals()
    {
        std::vector<std::string> gone;
        for (const std::string &f : files_)
            if (pick(0, 4) == 0)
                gone.push_back(f);
        return gone;
    }

    // Edits of the archive that /C would never write but a user might:
    // a repeated path line, a file line in the wrong case or moved to
    // another section, a section gone, the last line end gone, an empty or
    // over-long line.
    std::string edit(const std::string &archive)
    {
        std::vector<std::string> lines;
        std::string::size_type at = 0;
        while (at < archive.size()) {
            std::string::size_type end = archive.find("\r\n", at);
            lines.push_back(archive.substr(at, end - at));
            at = end + 2;
        }
        std::vector<size_t> marks;
        for (size_t i = 0; i < lines.size(); i++)
            if (lines[i] == MARK)
                marks.push_back(i);
        int kind = pick(0, 7);
        size_t s = marks[pick(0, (int)marks.size() - 1)];
        size_t e = s + 1;
        while (e < lines.size() && lines[e] != MARK)
            e++;
        std::vector<std::string> section(lines.begin() + s, lines.begin() + e);
        switch (kind) {
        case 0:  // the section again further on, with a file line less
            if (section.size() > 2)
                section.pop_back();
            lines.insert(lines.end(), section.begin(), section.end());
            break;
        case 1:  // a file line lower-cased
            if (e > s + 2)
                for (char &c : lines[e - 1])
                    c = (char)std::tolower((unsigned char)c);
            break;
        case 2:  // a section dropped (unless it is the root's)
            if (s != 0)
                lines.erase(lines.begin() + s, lines.begin() + e);
            break;
        case 3:  // a file line moved to the root's section
            if (e > s + 2 && s != 0) {
                std::string f = lines[e - 1];
                lines.erase(lines.begin() + e - 1);
                lines.insert(lines.begin() + 3, f);
            }
            break;
        case 4:  // an empty and an over-long line among the file lines
            lines.insert(lines.begin() + s + 2, std::string(100, 'Q'));
            lines.insert(lines.begin() + s + 2, "");
            break;
        default:
            break;
        }
        std::string out = fixture::dos_lines(lines);
        if (pick(0, 2) == 0)
            out.resize(out.size() - 2);  // no line end after the last line
        return out;
    }

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

private:
    std::string name()
    {
        static const char *const stems[] = {"a", "b", "notes", "README", "x1", "data", "Long Name", "report"};
        static const char *const exts[] = {"", ".txt", ".DAT", ".c", ".text", ".tar.gz"};
        std::string n = stems[pick(0, 7)];
        n += exts[pick(0, 5)];
        if (pick(0, 9) == 0)
            n = "." + n;
        return n;
    }

    // A host name in d whose DOS name no other entry of d has, so that no
    // directory is refused for twins.
    std::string unique(const std::string &d, std::string n)
    {
        for (int k = 0; !taken_[d].insert(dos::host::dos_name(n)).second; k++)
            n = "z" + std::to_string(k) + n;
        return n;
    }

    void add_entry(const std::string &d, const std::string &n, std::vector<std::string> &lines)
    {
        std::string u = unique(d, n);
        lines.push_back(d + u + (pick(0, 5) == 0 ? " [ro]" : ""));
    }

    void fill(const std::string &d, int depth, std::vector<std::string> &lines)
    {
        int files = pick(0, 6);
        for (int i = 0; i < files; i++) {
            std::string u = unique(d, name());
            lines.push_back(d + u + (pick(0, 6) == 0 ? " [ro]" : ""));
            files_.push_back(d + u);
        }
        if (depth < 3) {
            int subs = pick(0, depth == 0 ? 4 : 2);
            for (int i = 0; i < subs; i++) {
                static const char *const names[] = {"DOS", "work", "Deep Dir", "sub", "GAMES", ".cache"};
                std::string u = unique(d, names[pick(0, 5)]);
                lines.push_back(d + u + "/");
                dirs_.push_back(d + u + "/");
                fill(d + u + "/", depth + 1, lines);
            }
        }
    }

    std::mt19937 rng_;
    std::vector<std::string> dirs_;
    std::vector<std::string> files_;
    std::map<std::string, std::set<std::string>> taken_;
};

void expect_same(const Outcome &fast, const Outcome &plain, const std::string &what)
{
    EXPECT_EQ(fast.status, plain.status) << what;
    EXPECT_EQ(fast.console, plain.console) << what;
    EXPECT_EQ(fast.log, plain.log) << what;
    EXPECT_EQ(fast.archive, plain.archive) << what;
    EXPECT_EQ(fast.tree, plain.tree) << what;
}

}  // namespace

TEST(FastAids, RandomDrivesGiveTheSameRunsAsThePlainScans)
{
    long served = dos::host::read_ahead_served();
    for (unsigned seed = 1; seed <= 60; seed++) {
        Drive gen(seed);
        TempDir fast, ahead, untyped, plain, shortm;
        std::vector<std::string> tree = gen.tree();
        for (const TempDir *t : {&fast, &ahead, &untyped, &plain, &shortm})
            fixture::make_tree(t->path(), tree);
        let_age();
        std::string what = "seed " + std::to_string(seed);
        // Listings without types, read by the walk, or ahead by the threads.
        Way untyped_way = seed % 2 == 0 ? UNTYPED : UNTYPED_AHEAD;
        Outcome f = run_job(fast.path(), 0, FAST);
        ASSERT_EQ(f.status, 0) << what;
        expect_same(f, run_job(ahead.path(), 0, AHEAD), what + " /C, listings read ahead");
        expect_same(f, run_job(untyped.path(), 0, untyped_way), what + " /C, listings without types");
        std::string archive = fixture::read_file(fast / "ZORNIK._C_");
        if (gen.pick(0, 2) != 0)
            archive = gen.edit(archive);
        // Every directory's Card, for the store's cap in the last run.
        long cards = (long)std::count(archive.begin(), archive.end(), '\xFE');

        std::vector<std::string> added = gen.additions();
        std::vector<std::string> gone = gen.removals();
        for (const TempDir *t : {&fast, &ahead, &untyped, &plain, &shortm}) {
            fixture::write_file(*t / "ZORNIK._C_", archive);
            fixture::make_tree(t->path(), added);
            for (const std::string &g : gone)
                ::unlink((*t / g).c_str());
        }
        let_age();

        // /M first: it changes nothing but the log.
        f = run_job(fast.path(), 2, FAST);
        expect_same(f, run_job(ahead.path(), 2, AHEAD), what + " /M, listings read ahead");
        expect_same(f, run_job(untyped.path(), 2, untyped_way), what + " /M, listings without types");
        expect_same(f, run_job(plain.path(), 2, PLAIN), what + " /M");
        expect_same(f, run_job(shortm.path(), 2, SHORT_OF_MEMORY, cards), what + " /M, memory short");

        f = run_job(fast.path(), 1, FAST);
        expect_same(f, run_job(ahead.path(), 1, AHEAD), what + " /R, listings read ahead");
        expect_same(f, run_job(untyped.path(), 1, untyped_way), what + " /R, listings without types");
        expect_same(f, run_job(plain.path(), 1, PLAIN), what + " /R");
        std::vector<std::string> before = fixture::list_tree(shortm.path());
        Outcome s = run_job(shortm.path(), 1, SHORT_OF_MEMORY, cards);
        EXPECT_EQ(s.status, 1) << what << " /R, memory short";
        EXPECT_TRUE(fixture::ends_with(s.console, "\nERROR: Memory exhausted.\n")) << what << " /R, memory short";
        EXPECT_EQ(s.log, fixture::HEADER) << what << " /R, memory short";
        EXPECT_EQ(s.tree, before) << what << " /R, memory short";
        if (HasFailure())
            return;
    }
    EXPECT_GT(dos::host::read_ahead_served(), served) << "no listing read ahead served a walk";
}

// Files that come in the order of their section's lines are each compared
// with the next line, and take no memory. At the first that does not, a
// level's set takes the room there is: at most half full where the store
// has room for that, tighter where it has not, with the index giving room
// back first; every form answers exactly. Without room even for the
// tightest, the run ends.
TEST(FastAids, SetsTakeTheRoomThereIs)
{
    TempDir c;
    Session s;
    s.map('C', c.path());
    const unsigned long names = 300;
    std::vector<std::string> lines = {MARK, "C:\\\xFE"};
    for (unsigned long i = 0; i < names; i++)
        lines.push_back("F" + std::to_string(i) + ".DAT");
    lines.insert(lines.end(), {MARK, "C:\\SUB\\\xFE", "F7.DAT"});
    fixture::write_file(c / "ZORNIK._C_", fixture::dos_lines(lines));
    MAIN_Start();
    drive = 0;
    option[1] = 1;
    Concatena();
    FILE_Create("rt");
    FILE_ReadAll();
    Card head, sub;
    ASSERT_TRUE(LIST_First(&head));
    sub = head;
    ASSERT_TRUE(LIST_Next(&sub));
    const long cards = dos::host::heap_in_use();
    char root[] = "C:\\\xFE";
    dos::block found = 0;
    ASSERT_EQ(INDEX_Find(root, &found), 1);
    const long index = dos::host::heap_in_use() - cards;
    WALKSET_Enter();
    for (unsigned long i = 0; i < names; i++) {
        std::string name = "F" + std::to_string(i) + ".DAT";
        ASSERT_EQ(WALKSET_Find(&head, name.c_str()), 1) << "in order: " << name;
    }
    EXPECT_EQ(dos::host::heap_in_use() - cards, index) << "files in the section's order take no set";
    EXPECT_EQ(WALKSET_Find(&head, "F7.DAT"), 1) << "past the section's end";
    WALKSET_Leave();
    WALKSET_Enter();
    ASSERT_EQ(WALKSET_Find(&head, "F1.DAT"), 1);
    const long roomiest = dos::host::heap_in_use() - cards - index;
    WALKSET_Enter();
    EXPECT_EQ(WALKSET_Find(&sub, "F7.DAT"), 1) << "a level of its own";
    EXPECT_EQ(WALKSET_Find(&sub, "F8.DAT"), 0);
    WALKSET_Leave();
    WALKSET_Leave();
    const long width = roomiest / (long)TABLE_Slots(names, 0);
    const long tightest = (long)TABLE_Slots(names, TABLE_FORMS - 1) * width;
    ASSERT_EQ(roomiest % width, 0);
    INDEX_Shrink();
    const long tight_index = dos::host::heap_in_use() - cards;
    ASSERT_LT(tight_index, index);

    struct Case {
        long room;        // beyond the Cards
        long index, set;  // the bytes they take then; 0: the run ends
    } cases[] = {
        {index + roomiest, index, roomiest},
        {index + tightest, index, tightest},
        {tight_index + tightest, tight_index, tightest},  // the index gives room back
        {tight_index + tightest - 1, 0, 0},
    };
    for (const Case &k : cases) {
        INDEX_Delete();
        dos::host::set_heap_limit(cards + k.room);
        ASSERT_EQ(INDEX_Find(root, &found), 1);
        WALKSET_Enter();
        try {
            EXPECT_EQ(WALKSET_Find(&head, "F1.DAT"), 1) << k.room << ": out of order";
            if (k.set == 0)
                ADD_FAILURE() << k.room << ": a set without room for it";
        } catch (const Exited &e) {
            EXPECT_EQ(k.set, 0) << k.room << ": the run ended";
            EXPECT_EQ(numerror, 0);
            break;
        }
        EXPECT_EQ(dos::host::heap_in_use() - cards, k.index + k.set) << k.room;
        for (unsigned long i = 0; i < names; i++) {
            std::string name = "F" + std::to_string(i) + ".DAT";
            EXPECT_EQ(WALKSET_Find(&head, name.c_str()), 1) << k.room << " " << name;
        }
        for (const char *other : {"F300.DAT", "f1.dat", "F7.DA", "F7.DATX", ""})
            EXPECT_EQ(WALKSET_Find(&head, other), 0) << k.room << " " << other;
        WALKSET_Leave();
    }
    dos::host::set_heap_limit(-1);
}

// The aids answer, rather than leave every question to the scans: the index
// finds the first of equal keys, a level's set holds its section's names
// only, and each steps aside when plainscan is set or outside a walk;
// without memory for the index, the run ends.
TEST(FastAids, IndexAndSetsAnswerAndStepAsideWhenTheyMust)
{
    TempDir c;
    Session s;
    s.map('C', c.path());
    const std::string bytes = fixture::dos_lines({MARK, "C:\\\xFE", "ZORNIK.LOG", "CONFIG.SYS", MARK, "C:\\DOS\\\xFE",
                                                  "EDIT.COM", "", MARK, "C:\\\xFE", "OTHER.TXT", MARK,
                                                  "C:\\LAST\\\xFE"}) +
                              "TAIL.TXT";  // no line end
    fixture::write_file(c / "ZORNIK._C_", bytes);
    MAIN_Start();
    drive = 0;
    option[1] = 1;
    Concatena();
    FILE_Create("rt");
    FILE_ReadAll();

    dos::block found = 0;
    char root[] = "C:\\\xFE";
    ASSERT_EQ(INDEX_Find(root, &found), 1);
    EXPECT_EQ(found, capf) << "the first of two sections with one path line";
    EXPECT_EQ(INDEX_Find("C:\\dos\\\xFE", &found), 0);
    Card head, dos, last;
    ASSERT_TRUE(LIST_First(&head));
    dos = head;
    ASSERT_TRUE(LIST_Next(&dos));
    last = dos;
    while (LIST_Next(&last)) {
    }

    EXPECT_EQ(WALKSET_Find(&head, "CONFIG.SYS"), -1) << "outside a walk";
    WALKSET_Enter();
    struct Case {
        const Card *section;
        const char *name;
        int in;
        // clang-format off
    } cases[] = {
        {&head, "ZORNIK.LOG", 1}, {&head, "CONFIG.SYS", 1}, {&head, "OTHER.TXT", 0},  // the later section does not count
        {&head, "EDIT.COM", 0},   {&dos, "EDIT.COM", 1},    {&dos, "CONFIG.SYS", 0},
        {&last, "TAIL.TXT", 1},   {&last, "TAIL", 0},       {&head, "config.sys", 0},
        {&dos, "", 1},  // the section's empty line
    };
    // clang-format on
    for (const Case &k : cases)
        EXPECT_EQ(WALKSET_Find(k.section, k.name), k.in) << k.section->subpath << " " << k.name;
    WALKSET_Enter();
    EXPECT_EQ(WALKSET_Find(&dos, "EDIT.COM"), 1) << "a level of its own";
    WALKSET_Leave();
    EXPECT_EQ(WALKSET_Find(&head, "CONFIG.SYS"), 1) << "the level above kept its set";

    plainscan = 1;
    EXPECT_EQ(WALKSET_Find(&head, "CONFIG.SYS"), -1);
    char key[] = "C:\\DOS\\\xFE";
    Card copy;
    EXPECT_EQ(LIST_Search(&copy, key), 1) << "the plain scan still finds";
    EXPECT_EQ(copy.jump, dos.jump);
    plainscan = 0;

    WALKSET_Leave();
    LIST_Delete();
    EXPECT_EQ(dos::host::heap_in_use(), 0) << "the list took its aids along";

    // Read again, now with no heap to spare beyond the Cards: the first
    // search ends the run rather than pass over the list.
    dos::rewind(FileWork);
    final = 0;
    FILE_ReadAll();
    dos::host::set_heap_limit(dos::host::heap_in_use());
    try {
        LIST_Search(&copy, root);
        ADD_FAILURE() << "a search without room for the index";
    } catch (const Exited &e) {
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(numerror, 0);
    }
    dos::host::set_heap_limit(-1);
}
