// The archive reader and the section seek on archives of known bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "catalogue/list.h"
#include "control/control.h"
#include "control/state.h"
#include "datafiles/archive.h"
#include "platform/linux/testing.h"
#include "session.h"
#include "tree.h"

using fixture::MARK;
using fixture::Exited;
using fixture::Session;
using fixture::TempDir;

namespace {

// Reads bytes as the archive of drive C: the way /R and /M do.
class Reader {
public:
    explicit Reader(const std::string &bytes)
    {
        fixture::write_file(dir_ / "ZORNIK._C_", bytes);
        session_.map('C', dir_.path());
        MAIN_Start();
        drive = 0;
        option[2] = 1;
        Concatena();
        FILE_Create("rt");
    }

    // Every Card as "key@jump".
    std::vector<std::string> cards()
    {
        std::vector<std::string> out;
        Card c;
        for (char more = LIST_First(&c); more; more = LIST_Next(&c))
            out.push_back(std::string(c.subpath) + "@" + std::to_string(c.jump));
        return out;
    }

    // What a section seek then yields up to the marker or the end, each line
    // with "$" when the reader reported the end with it.
    // The nth Card, from 0.
    Card card(int n)
    {
        Card c;
        EXPECT_TRUE(LIST_First(&c));
        while (n-- > 0)
            EXPECT_TRUE(LIST_Next(&c));
        return c;
    }

    // The last Card.
    Card last()
    {
        Card c;
        EXPECT_TRUE(LIST_First(&c));
        while (LIST_Next(&c)) {
        }
        return c;
    }

    std::vector<std::string> section(Card c)
    {
        std::vector<std::string> lines;
        FILE_Section(&c);
        for (;;) {
            std::string line = FILE_ReadStr();
            lines.push_back(final ? line + "$" : line);
            if (final || line == MARK)
                return lines;
        }
    }

    Session session_;

private:
    TempDir dir_;
};

}  // namespace

TEST(Archive, ExampleDriveJumpsAndSections)
{
    ASSERT_EQ(fixture::EXAMPLE_ARCHIVE.size(), 80u);
    Reader r(fixture::EXAMPLE_ARCHIVE);
    FILE_ReadAll();
    EXPECT_EQ(r.cards(), (std::vector<std::string>{"C:\\\xFE@16", "C:\\DOS\\\xFE@71"}));
    EXPECT_EQ(r.section(r.card(0)), (std::vector<std::string>{"ZORNIK.LOG", "CONFIG.SYS", "ZORNIK._C_", MARK}));
    EXPECT_EQ(r.section(r.card(1)), (std::vector<std::string>{"EDIT.COM", "$"}));
    EXPECT_EQ(r.section(r.card(0)), (std::vector<std::string>{"ZORNIK.LOG", "CONFIG.SYS", "ZORNIK._C_", MARK}))
        << "seeks go back as well as forth";
}

TEST(Archive, ReaderEdgeCases)
{
    const std::string long_line(100, 'L');
    struct Case {
        const char *why;
        std::string bytes;
        std::vector<std::string> cards;
        std::vector<std::string> last_section;  // of the last Card
        // clang-format off
    } cases[] = {
        {"marker only", fixture::dos_lines({MARK}), {}, {}},
        {"last section without file lines", fixture::dos_lines({MARK, "C:\\\xFE", "A", MARK, "C:\\D\\\xFE"}),
         {"C:\\\xFE@16", "C:\\D\\\xFE@36"}, {"$"}},
        {"last line without line end", fixture::dos_lines({MARK, "C:\\\xFE"}) + "LAST.TXT",
         {"C:\\\xFE@16"}, {"LAST.TXT$"}},
        {"path line is the last line, without line end", fixture::dos_lines({MARK}) + "C:\\\xFE",
         {"C:\\\xFE@14"}, {"$"}},
        {"0x1A ends the archive", fixture::dos_lines({MARK, "C:\\\xFE", "A"}) + "\x1A" +
                                      fixture::dos_lines({MARK, "C:\\X\\\xFE"}),
         {"C:\\\xFE@16"}, {"A", "$"}},
        {"empty section between two", fixture::dos_lines({MARK, "C:\\\xFE", MARK, "C:\\E\\\xFE", "F"}),
         {"C:\\\xFE@16", "C:\\E\\\xFE@33"}, {"F", "$"}},
        {"an over-long line keeps 79 characters and its successor",
         fixture::dos_lines({MARK, "C:\\\xFE", long_line, "NEXT", MARK, "C:\\" + long_line + "\xFE", "F"}),
         {"C:\\\xFE@16", "C:\\" + long_line.substr(0, 76) + "@" + std::to_string(9 + 6 + 102 + 6 + 9 + 106 + 1)},
         {"F", "$"}},
        {"stray carriage returns vanish", MARK + "\r\r\nC:\\\xFE\r\nA\rB\r\n", {"C:\\\xFE@17"}, {"AB", "$"}},
    };
    // clang-format on
    for (const Case &c : cases) {
        Reader r(c.bytes);
        FILE_ReadAll();
        EXPECT_EQ(r.cards(), c.cards) << c.why;
        if (capf != 0) {
            EXPECT_EQ(r.section(r.last()), c.last_section) << c.why;
        }
    }
}

TEST(Archive, AWrongFirstLineIsErrorFour)
{
    for (const std::string &bytes : {std::string(), fixture::dos_lines({MARK + " "}), fixture::dos_lines({"C:\\\xFE"}),
                                     std::string("\xF9_DIR_"), fixture::dos_lines({"", MARK})}) {
        Reader r(bytes);
        try {
            FILE_ReadAll();
            ADD_FAILURE() << "no error for " << bytes;
        } catch (const Exited &e) {
            EXPECT_EQ(e.status, 1);
            EXPECT_EQ(numerror, 4);
        }
        EXPECT_NE(r.session_.console.find("\nERROR: Archive incorrect.\n"), std::string::npos);
    }
}

namespace {

// Runs one job in-process on drive C: under fault and gives its exit status;
// a job that stopped must have said that the archive could not be read.
int faulty_job(const TempDir &c, const char *option, std::function<bool(long)> fault, std::string *console)
{
    dos::host::set_read_fault(std::move(fault));
    fixture::Job j = fixture::run_job(c.path(), option);
    dos::host::set_read_fault(nullptr);
    int status = j.error == -1 ? 0 : 1;
    if (console != nullptr)
        *console = j.console;
    EXPECT_EQ(j.warnings, status == 0 ? "" : "zornik: cannot read C:\\ZORNIK._C_: Input/output error\n");
    return status;
}

}  // namespace

// A disk that stops delivering the archive at any point must stop the job:
// taken for the archive's end, it would make /R delete what the rest of the
// archive lists, and /M report a partial check as complete.
TEST(Archive, AFailingDiskIsNeverTakenForAShorterArchive)
{
    TempDir c;
    std::vector<std::string> tree;
    for (int d = 0; d < 6; d++) {
        std::string dir = "DIR" + std::to_string(d);
        tree.push_back(dir + "/");
        for (int f = 0; f < 450; f++)
            tree.push_back(dir + "/FILE" + std::to_string(f) + ".TXT");
    }
    fixture::make_tree(c.path(), tree);
    std::string console;
    ASSERT_EQ(faulty_job(c, "/C", nullptr, &console), 0) << console;
    ASSERT_GT(fixture::read_file(c / "ZORNIK._C_").size(), 2 * 16384u) << "the reader must refill";
    ASSERT_EQ(faulty_job(c, "/R", nullptr, &console), 0) << console;  // the log now stands too
    const std::vector<std::string> listed = fixture::list_tree(c.path());
    const std::string log_before = fixture::read_file(c / "ZORNIK.LOG");

    // Every early fault point, then ever sparser ones up to a run that ends.
    auto next = [](long reads) { return reads < 8 ? reads + 1 : reads + reads / 2; };
    auto from = [](long good) { return [good](long i) { return i >= good; }; };
    bool finished = false;
    for (long reads = 0; !finished; reads = next(reads)) {
        fixture::make_tree(c.path(), {"DIR5/NEW.TXT", "NEWDIR/"});
        int status = faulty_job(c, "/R", from(reads), &console);
        std::vector<std::string> now = fixture::list_tree(c.path());
        for (const std::string &entry : listed)
            ASSERT_TRUE(std::find(now.begin(), now.end(), entry) != now.end())
                << entry << " deleted with " << reads << " good reads";
        finished = status == 0;
        if (!finished) {
            ASSERT_NE(console.find("\nERROR: Operating system error.\n"), std::string::npos)
                << reads << " good reads:\n"
                << console;
        }
        ASSERT_LT(reads, 100000);
    }
    EXPECT_EQ(fixture::list_tree(c.path()), listed) << "an unhindered run restores the drive";

    // /M: a drive with one file gone; a stopped run never claims a finished report.
    ASSERT_EQ(::unlink((c / "DIR5/FILE449.TXT").c_str()), 0);
    finished = false;
    for (long reads = 0; !finished; reads = next(reads)) {
        fixture::write_file(c / "ZORNIK.LOG", log_before);
        int status = faulty_job(c, "/M", from(reads), &console);
        std::string log = fixture::read_file(c / "ZORNIK.LOG");
        finished = status == 0;
        if (finished) {
            EXPECT_NE(log.find("C:\\DIR5\\FILE449.TXT"), std::string::npos) << log;
            EXPECT_NE(log.find("[EOF]"), std::string::npos);
        } else {
            EXPECT_NE(console.find("\nERROR: Operating system error.\n"), std::string::npos) << console;
            // The earlier log went out of force first: a log without its
            // trailer, however early the run stopped.
            EXPECT_EQ(log.find("[EOF]"), std::string::npos) << reads << " good reads:\n" << log;
        }
        ASSERT_LT(reads, 100000);
    }
}

// A disk that fails now and then: one read, two in a row, or two with a good
// one between (each pass over a section then stops at the same line). Some
// runs end well, some stop with an error; none deletes a listed entry. The
// root's section spans the reader's buffer, and a subdirectory is walked
// between its first file and the rest, so a fault met in the root's section
// has a later good read in between before the rest is judged.
TEST(Archive, AFaultThatPassesLeavesNoListedEntryDeleted)
{
    TempDir c;
    std::vector<std::string> tree = {"A.TXT", "B/", "B/INNER.TXT"};
    for (int f = 0; f < 1400; f++)
        tree.push_back("F" + std::to_string(10000 + f) + ".TXT");
    fixture::make_tree(c.path(), tree);
    std::string console;
    ASSERT_EQ(faulty_job(c, "/C", nullptr, &console), 0) << console;
    ASSERT_EQ(faulty_job(c, "/R", nullptr, &console), 0) << console;
    ASSERT_GT(fixture::read_file(c / "ZORNIK._C_").size(), 16384u);
    const std::vector<std::string> listed = fixture::list_tree(c.path());

    long reads = 0;
    faulty_job(
        c, "/R",
        [&reads](long) {
            reads++;
            return false;
        },
        &console);
    const std::vector<std::vector<long>> patterns = {{0}, {0, 1}, {0, 2}};
    int stopped = 0;
    for (long k = 0; k <= reads; k++) {
        for (const std::vector<long> &pattern : patterns) {
            fixture::make_tree(c.path(), {"NEW.TXT", "B/NEW.TXT"});
            int status = faulty_job(
                c, "/R",
                [k, &pattern](long i) { return std::find(pattern.begin(), pattern.end(), i - k) != pattern.end(); },
                &console);
            std::vector<std::string> now = fixture::list_tree(c.path());
            for (const std::string &entry : listed)
                ASSERT_TRUE(std::find(now.begin(), now.end(), entry) != now.end())
                    << entry << " deleted, reads " << k << " + " << pattern.back();
            if (status != 0) {
                stopped++;
                EXPECT_NE(console.find("\nERROR: Operating system error.\n"), std::string::npos) << console;
            }
        }
    }
    EXPECT_GT(stopped, 0) << "the faults must have been met";
}

// Nothing is missing from the drive, and the disk fails from some read on:
// /M stops with an error and never logs a miss, not even for the line the
// fault cut short (a name that neither the archive nor the drive holds).
TEST(Archive, ALineCutByAFaultIsNeverReportedMissing)
{
    TempDir c;
    std::vector<std::string> tree = {"SUB/A.TXT"};
    for (int f = 0; f < 3000; f++)
        tree.push_back("F" + std::to_string(1000 + f) + ".TXT");
    fixture::make_tree(c.path(), tree);
    std::string console;
    ASSERT_EQ(faulty_job(c, "/C", nullptr, &console), 0) << console;
    ASSERT_GT(fixture::read_file(c / "ZORNIK._C_").size(), 16384u) << "a line must span the reader's buffer";
    long reads = 0;
    ASSERT_EQ(faulty_job(
                  c, "/M",
                  [&reads](long) {
                      reads++;
                      return false;
                  },
                  &console),
              0)
        << console;
    int stopped = 0;
    for (long k = 0; k <= reads; k++) {
        int status = faulty_job(
            c, "/M", [k](long i) { return i >= k; }, &console);
        std::string log = fixture::read_file(c / "ZORNIK.LOG");
        EXPECT_EQ(log.find("  Miss "), std::string::npos) << k << " good reads:\n" << log;
        stopped += status != 0;
    }
    EXPECT_GT(stopped, 0);
}
