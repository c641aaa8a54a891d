// The Linux drive layer against the rules it promises: DOS names and
// aliases, lookup by path, twins, searches, attributes, the path limit,
// confinement to the drive, drives without a medium, and text streams.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <set>

#include "platform/disk.h"
#include "platform/linux/host.h"
#include "platform/linux/testing.h"
#include "platform/stream.h"
#include "session.h"
#include "texts.h"
#include "tree.h"

using fixture::make_tree;
using fixture::read_file;
using fixture::Session;
using fixture::TempDir;

namespace {

// The names one search of pattern returns, in order, each with " <attr>"
// when its attributes are not 0.
std::vector<std::string> search(const char *pattern, int mask = 0x37)
{
    std::vector<std::string> names;
    dos::ffblk b = {};
    for (int fin = dos::findfirst(pattern, &b, mask); fin == 0; fin = dos::findnext(&b)) {
        std::string n = b.ff_name;
        if (b.ff_attrib)
            n += " " + std::to_string((int)(unsigned char)b.ff_attrib);
        names.push_back(n);
    }
    return names;
}

std::string cwd()
{
    char buf[80];
    return dos::getcwd(buf, sizeof buf) ? buf : "<fail>";
}

mode_t mode_of(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace

TEST(Names, AliasesAndCleanNames)
{
    struct Case {
        const char *host;
        const char *dos;
    } cases[] = {
        {"Long File Name.txt", "L~O104ZC.TXT"},
        {".bashrc", "B~0YOH6G"},
        {"x.tar.gz", "X~O93EK9.GZ"},
        {"README.markdown", "R~PHLOVA.MAR"},
        {"nul.txt", "N~WGQ0QE.TXT"},
        // Two photo names that met as one alias under the older, shorter hash.
        {"IMG_20230104_222331.jpg", "I~LKJH5A.JPG"},
        {"IMG_20230110_224325.jpg", "I~082NE6.JPG"},
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", "~QX4KKH.TXT"},  // UTF-8, no valid first character
        {"notes.txt", "NOTES.TXT"},
        {"Makefile", "MAKEFILE"},
        {"A1_~$!#%.&'(", "A1_~$!#%.&'("},  // every valid character class
        {"con", nullptr},                  // devices never keep their name
        {"CLOCK$.X", nullptr},
        {"LPT3", nullptr},
        {"LPT4", "LPT4"},
        {"ABCDEFGHI", nullptr},  // base too long
        {"A.BCDE", nullptr},     // extension too long
        {"A.", nullptr},         // a dot needs an extension
        {"a b", nullptr},        // blank
        {"a+b", nullptr},        // invalid character
        {"...", nullptr},
    };
    for (const Case &c : cases) {
        std::string got = dos::host::dos_name(c.host);
        if (c.dos != nullptr) {
            EXPECT_EQ(got, c.dos) << c.host;
        } else {
            EXPECT_NE(got.find('~'), std::string::npos) << c.host << " gave " << got;
            EXPECT_TRUE(dos::host::dos_clean(got)) << got;
        }
    }
}

// The aliases that earlier runs wrote into archives, by the plain form of
// their rule: the first valid character of the base (leading dots aside,
// the extension from the last dot), "~", six base-36 digits of the name's
// 64-bit FNV-1a, and up to three valid characters of the extension.
static std::string alias_by_the_rule(const std::string &host)
{
    if (dos::host::dos_clean(host))
        return dos::host::dos_upper(host);
    std::string rest = host;
    rest.erase(0, rest.find_first_not_of('.'));
    std::string::size_type dot = rest.rfind('.');
    std::string base = dot == std::string::npos ? rest : rest.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : rest.substr(dot + 1);
    auto valid = [](const std::string &s, size_t count) {
        std::string out;
        for (unsigned char c : s)
            if (out.size() < count && dos::host::dos_valid_char(c))
                out += (char)c;
        return dos::host::dos_upper(out);
    };
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : host)
        h = (h ^ c) * 1099511628211ull;
    h %= 36ull * 36 * 36 * 36 * 36 * 36;
    std::string digits(6, '0');
    for (int i = 5; i >= 0; i--, h /= 36)
        digits[i] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[h % 36];
    std::string alias = valid(base, 1) + "~" + digits, e = valid(ext, 3);
    return e.empty() ? alias : alias + "." + e;
}

// A kept listing marks the names whose DOS name is the host name upper-
// cased; the test works on eight bytes at once and must agree with
// dos_upper for every byte in every place, the last few bytes too.
TEST(Names, TheUpperCaseTestAgreesWithDosUpper)
{
    int wrong = 0;
    for (size_t size : {1, 7, 8, 12, 16}) {
        for (size_t at = 0; at < size; at++) {
            for (int c = 1; c < 256; c++) {
                std::string host(size, 'q');
                host[at] = (char)c;
                const std::string dos = dos::host::dos_upper(host);
                std::string off = dos;
                off[at] = (char)(off[at] ^ 0x20);
                wrong += !dos::host::dos_is_upper(dos, host);
                wrong += dos::host::dos_is_upper(off, host);
                wrong += dos::host::dos_is_upper(host, host) != (dos == host);
                EXPECT_LT(wrong, 1) << "byte " << c << " at " << at << " of " << size;
                if (wrong != 0)
                    return;
            }
        }
    }
    EXPECT_FALSE(dos::host::dos_is_upper("FILE0002.DA", "file0002.dat"));
}

TEST(Names, EveryNameKeepsTheAliasEarlierArchivesHold)
{
    // Names of dots, valid and invalid bytes, blanks and high bytes, each
    // as the rule has it.
    std::mt19937 rng(20261226);
    const std::string pieces[] = {".", ".", "a", "Z", "7", "~", "+", " ", "\xE6", "\xFE", "ab", "xyz", "CON"};
    for (int i = 0; i < 20000; i++) {
        std::string host;
        for (int n = (int)(rng() % 12); n >= 0; n--)
            host += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
        ASSERT_EQ(dos::host::dos_name(host), alias_by_the_rule(host)) << host;
    }
    for (const char *host : {"...", "a.", ".x.y", "..a..b", "x.t+x+t+q", "+.+", "a.b.cdefg", ".", "~"})
        EXPECT_EQ(dos::host::dos_name(host), alias_by_the_rule(host)) << host;
}

TEST(Names, AliasesAvoidTheArchivesSpecialBytes)
{
    for (const std::string &host : {std::string("a\nb"), std::string("x\r\x1A.\xF9\xFE"), std::string("\xFE\xFE\xFE"),
                                    std::string("tab\there.c")}) {
        std::string d = dos::host::dos_name(host);
        EXPECT_TRUE(dos::host::dos_clean(d)) << d;
        EXPECT_EQ(d.find_first_of("\n\r\x1A\xF9\xFE"), std::string::npos);
    }
}

TEST(Drives, FloppiesWithoutMediumAndAbsentDrives)
{
    TempDir c;
    Session s;
    s.map('C', c.path());
    EXPECT_EQ(dos::getdisk(), 2);
    dos::setdisk(0);
    EXPECT_EQ(dos::getdisk(), 0) << "A: can be selected";
    EXPECT_NE(dos::access("A:\\", 0), 0) << "but holds no medium";
    EXPECT_NE(dos::chdir("A:\\"), 0);
    EXPECT_EQ(dos::fopen("A:\\X.TXT", "wt"), nullptr);
    dos::setdisk(3);
    EXPECT_EQ(dos::getdisk(), 0) << "D: is not mapped: the current drive stays";
    dos::setdisk(2);
    EXPECT_EQ(cwd(), "C:\\");
}

TEST(Drives, EachDriveKeepsItsCurrentDirectory)
{
    TempDir c, d;
    make_tree(c.path(), {"ONE/"});
    make_tree(d.path(), {"TWO/"});
    Session s;
    s.map('C', c.path());
    s.map('D', d.path());
    ASSERT_EQ(dos::chdir("ONE"), 0);
    ASSERT_EQ(dos::chdir("D:\\TWO"), 0);
    EXPECT_EQ(cwd(), "C:\\ONE") << "chdir on D: leaves C: current";
    dos::setdisk(3);
    EXPECT_EQ(cwd(), "D:\\TWO");
}

TEST(Lookup, AnyCaseFindsTheEntryAndAliasesToo)
{
    TempDir c;
    make_tree(c.path(), {"Sub/", "Sub/ReadMe.Txt", "Long File Name.txt"});
    Session s;
    s.map('C', c.path());
    EXPECT_EQ(dos::access("C:\\SUB\\README.TXT", 0), 0);
    EXPECT_EQ(dos::access("c:\\sub\\readme.txt", 0), 0);
    EXPECT_EQ(dos::access("C:\\L~O104ZC.TXT", 0), 0);
    EXPECT_NE(dos::access("C:\\Long File Name.txt", 0), 0) << "host names are not DOS names";
    ASSERT_EQ(dos::chdir("sub"), 0);
    EXPECT_EQ(cwd(), "C:\\SUB");
    EXPECT_EQ(dos::access("README.TXT", 0), 0) << "relative to the current directory";
    EXPECT_EQ(dos::access("..\\SUB\\.\\README.TXT", 0), 0);
}

TEST(Lookup, NewFilesTakeTheUpperCasedDosName)
{
    TempDir c;
    make_tree(c.path(), {"old.txt=old"});
    Session s;
    s.map('C', c.path());
    dos::FILE *f = dos::fopen("\\Zornik.Log", "wt");
    ASSERT_NE(f, nullptr);
    dos::fclose(f);
    EXPECT_TRUE(fixture::exists(c / "ZORNIK.LOG"));
    f = dos::fopen("OLD.TXT", "wt");  // an existing entry is found in any case
    ASSERT_NE(f, nullptr);
    dos::fprintf(f, "new");
    dos::fclose(f);
    EXPECT_EQ(read_file(c / "old.txt"), "new");
    EXPECT_FALSE(fixture::exists(c / "OLD.TXT"));
    EXPECT_EQ(dos::fopen("A B.TXT", "wt"), nullptr) << "not a DOS name";
}

TEST(Twins, TheyHideNoOtherNameAndNoChangeGoesByTheirName)
{
    struct Case {
        std::vector<std::string> tree;
        const char *dir;    // the directory that holds the twins
        const char *twin;   // their DOS name there
        const char *named;  // how the failure line names them
        const char *probe;  // another entry of that directory
        const char *host;   // the same entry on the host
    } cases[] = {
        {{"Makefile", "makefile", "OK.TXT"}, "C:\\", "MAKEFILE", "\"Makefile\", \"makefile\"", "C:\\OK.TXT", "OK.TXT"},
        {{"W/", "W/Data/", "W/DATA/", "W/OK.TXT"}, "C:\\W", "DATA", "\"DATA\", \"Data\"", "C:\\W\\OK.TXT", "W/OK.TXT"},
        {{"W/", "W/L~O104ZC.TXT", "W/Long File Name.txt"},
         "C:\\W",
         "L~O104ZC.TXT",
         "\"Long File Name.txt\", \"L~O104ZC.TXT\"",
         "C:\\W\\OK.TXT",
         ""},
    };
    for (const Case &c : cases) {
        TempDir d;
        make_tree(d.path(), c.tree);
        Session s;
        s.map('C', d.path());
        std::string twin = std::string(c.dir) + (std::string(c.dir).back() == '\\' ? "" : "\\") + c.twin;
        EXPECT_EQ(dos::chdir(c.dir), 0) << c.dir;
        EXPECT_EQ(dos::access(twin.c_str(), 0), 0) << twin << ": both entries exist";
        if (c.host[0] != 0) {
            EXPECT_EQ(dos::access(c.probe, 0), 0) << c.probe;
        }
        dos::ffblk b = {};
        int twins = 0;
        for (int fin = dos::findfirst("*.*", &b, 0x37); fin == 0; fin = dos::findnext(&b)) {
            bool is = dos::twin(&b) != 0;
            EXPECT_EQ(is, std::string(b.ff_name) == c.twin) << b.ff_name;
            if (is) {
                twins++;
                EXPECT_EQ(dos::host::reason(dos::host::E_TWINS),
                          std::string("two host names meet as one DOS name: ") + c.named);
            }
        }
        EXPECT_EQ(twins, 2) << "a search delivers both";
        EXPECT_NE(dos::unlink(twin.c_str()), 0) << twin;
        EXPECT_NE(dos::chmod(twin.c_str(), 0), 0) << twin;
        EXPECT_NE(dos::rmdir(twin.c_str()), 0) << twin;
        for (const std::string &e : c.tree)
            EXPECT_TRUE(fixture::exists(d / e)) << e;
        if (c.host[0] != 0) {
            EXPECT_EQ(dos::unlink(c.probe), 0) << c.probe;
            EXPECT_FALSE(fixture::exists(d / c.host)) << c.host;
        }
    }
}

TEST(Search, DotEntriesFirstThenDosNameOrder)
{
    TempDir c;
    make_tree(c.path(), {"D/", "D/zeta", "D/Alpha.txt", "D/beta/", "D/Long File Name.txt", "top"});
    Session s;
    s.map('C', c.path());
    EXPECT_EQ(search("*.*"), (std::vector<std::string>{"D 16", "TOP"})) << "the root has no dot entries";
    ASSERT_EQ(dos::chdir("D"), 0);
    EXPECT_EQ(search("*.*"),
              (std::vector<std::string>{". 16", ".. 16", "ALPHA.TXT", "BETA 16", "L~O104ZC.TXT", "ZETA"}));
    EXPECT_EQ(search("*.*", 0), (std::vector<std::string>{"ALPHA.TXT", "L~O104ZC.TXT", "ZETA"}))
        << "directories only when the mask asks for them";
    EXPECT_EQ(search("*.TXT"), (std::vector<std::string>{"ALPHA.TXT", "L~O104ZC.TXT"}));
    EXPECT_EQ(search("C:\\D\\Z*.*"), (std::vector<std::string>{"ZETA"}));
}

TEST(Search, ACopyCarriesOnAndDeletionsDoNotDisturb)
{
    TempDir c;
    make_tree(c.path(), {"A", "B", "C", "D"});
    Session s;
    s.map('C', c.path());
    dos::ffblk first = {};
    ASSERT_EQ(dos::findfirst("*.*", &first, 0x37), 0);
    EXPECT_STREQ(first.ff_name, "A");
    dos::ffblk copy = first;
    ASSERT_EQ(dos::findnext(&copy), 0);
    ASSERT_EQ(dos::findnext(&copy), 0);
    EXPECT_STREQ(copy.ff_name, "C");
    ASSERT_EQ(dos::unlink("A"), 0);
    ASSERT_EQ(dos::unlink("B"), 0);
    ASSERT_EQ(dos::findnext(&first), 0) << "the original goes on from where it was";
    EXPECT_STREQ(first.ff_name, "C");
    ASSERT_EQ(dos::findnext(&copy), 0);
    EXPECT_STREQ(copy.ff_name, "D");
    EXPECT_NE(dos::findnext(&copy), 0);
    EXPECT_EQ(search("*.*"), (std::vector<std::string>{"C", "D"}));
}

// Whether this user may enter a directory is the system's answer, unless
// a status of the very call that enters it shows this user as the owner
// with r and x: a directory closed since its opening stays closed, and a
// job after a change of user (a test's) answers for the new user.
TEST(Entering, OnlyAStatusOfTheCallAndTheJobsOwnUserLetAWalkIn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to act as nobody in-process";
    const uid_t nobody = 65534;
    TempDir base;
    ::chmod(base.path().c_str(), 0755);
    const std::string c = base / "drive";
    make_tree(c, {"P/", "P/A.TXT", "R/"});
    for (const char *p : {"", "/P", "/P/A.TXT"})
        ASSERT_EQ(::chown((c + p).c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chmod((c + "/R").c_str(), 0744), 0);  // root's; nobody may list it only
    {
        Session s;
        s.map('C', c.c_str());
        ASSERT_EQ(dos::chdir("R"), 0) << "its owner enters";
    }
    ASSERT_EQ(::setegid(nobody), 0);
    ASSERT_EQ(::seteuid(nobody), 0);
    {
        Session s;
        s.map('C', c.c_str());
        errno = 0;
        EXPECT_EQ(dos::chdir("R"), -1) << "root's owner bits grant nobody nothing";
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(search("P\\*.*"), (std::vector<std::string>{". 16", ".. 16", "A.TXT"}));
        ASSERT_EQ(::chmod((c + "/P").c_str(), 0600), 0);  // listed still, not entered
        errno = 0;
        EXPECT_EQ(dos::chdir("P"), -1) << "closed since the search opened it";
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(cwd(), "C:\\");
        ::chmod((c + "/P").c_str(), 0755);
    }
    EXPECT_EQ(::seteuid(0), 0);
    EXPECT_EQ(::setegid(0), 0);
}

// Every search tells directories, hidden entries and links from the
// listing. The walks' searches (every name, directories and hidden entries
// in the mask) take no status beyond that: their records carry no
// read-only bit, time or size, except for a directory in which the run has
// looked up a path. Any other search takes each entry's status. The same
// where listings give no entry's type.
TEST(Attributes, DirectoriesReadOnlyHiddenAndLinks)
{
    const std::string hid = dos::host::dos_name(".hid");
    for (bool types : {true, false}) {
        TempDir c;
        make_tree(c.path(), {"dir/", "ro.txt [ro]", "rodir/ [ro]", "held/ [ro]", "held/x.txt", ".hid", "plain=12345",
                             "tolink -> dir", "dangling -> nowhere"});
        Session s;  // its reset gives listings their types
        s.map('C', c.path());
        dos::host::set_listing_types(types);
        std::string why = types ? "typed listings" : "listings without types";
        EXPECT_EQ(search("*.*"), (std::vector<std::string>{"DANGLING", "DIR 16", "HELD 16", hid + " 2", "PLAIN",
                                                           "RO.TXT", "RODIR 16", "TOLINK"}))
            << why << ": a walk's search";
        EXPECT_EQ(search("*.*", 0x10), (std::vector<std::string>{"DANGLING", "DIR 16", "HELD 17", "PLAIN", "RO.TXT 1",
                                                                 "RODIR 17", "TOLINK"}))
            << why << ": hidden entries only when the mask asks for them";
        EXPECT_EQ(search("R*.*"), (std::vector<std::string>{"RO.TXT 1", "RODIR 17"})) << why;
        dos::ffblk b = {};
        ASSERT_EQ(dos::findfirst("PLAIN", &b, 0x37), 0) << why;
        EXPECT_EQ(b.ff_fsize, 5) << why;
        ASSERT_EQ(dos::findfirst("*.*", &b, 0x37), 0) << why;
        EXPECT_EQ(b.ff_fsize, 0) << why << ": a walk's search gives no size";
        EXPECT_EQ(b.ff_fdate, (1 << 5) | 1) << why << ": nor a time";
        ASSERT_EQ(dos::access("C:\\HELD\\X.TXT", 0), 0) << why;
        EXPECT_EQ(search("*.*")[2], "HELD 17") << why << ": a directory in which a lookup looked";
        dos::host::set_listing_types(true);
    }
}

// A read-only directory that the archive does not list but which holds a
// path it lists (an edited archive's), and nothing else: /R makes it
// writable by the read-only bit its walk's search gave, and removes it.
TEST(Attributes, AReadOnlyDirectoryAboveAListedPathIsMadeWritableAndGoes)
{
    TempDir c;
    make_tree(c.path(), {"KEEP.TXT", "OLD/ [ro]"});
    fixture::write_file(c / "ZORNIK._C_", fixture::dos_lines({fixture::MARK, "C:\\\xFE", "ZORNIK.LOG", "KEEP.TXT",
                                                              "ZORNIK._C_", fixture::MARK, "C:\\OLD\\SUB\\\xFE"}));
    Session s;
    s.map('C', c.path());
    EXPECT_EQ(s.run("/R"), -1) << s.warnings;
    EXPECT_FALSE(fixture::exists(c / "OLD"));
    EXPECT_EQ(read_file(c / "ZORNIK.LOG"),
              fixture::HEADER + fixture::dos_lines({fixture::DIR_GONE + "C:\\OLD", "[EOF]"}));
}

TEST(Attributes, ChmodSetsOrClearsOwnerWriteOnly)
{
    TempDir c;
    make_tree(c.path(), {"ro.txt [ro]", "rw.txt", "link -> ro.txt"});
    ::chmod((c / "ro.txt").c_str(), 0440);
    Session s;
    s.map('C', c.path());
    ASSERT_EQ(dos::chmod("RO.TXT", dos::WRITE_PERMISSION), 0);
    EXPECT_EQ(mode_of(c / "ro.txt"), 0640u);
    ASSERT_EQ(dos::chmod("RW.TXT", 0), 0);
    EXPECT_EQ(mode_of(c / "rw.txt") & 0200, 0u);
    EXPECT_EQ(dos::chmod("LINK", dos::WRITE_PERMISSION), 0) << "a link counts as writable";
    EXPECT_EQ(mode_of(c / "ro.txt"), 0640u) << "and its target is untouched";
    EXPECT_NE(dos::chmod("NONE", dos::WRITE_PERMISSION), 0);
}

TEST(Deletion, AsDosDoesIt)
{
    TempDir c;
    make_tree(c.path(), {"full/", "full/x", "empty/", "rodir/ [ro]", "ro.txt [ro]", "f.txt", "cur/"});
    Session s;
    s.map('C', c.path());
    EXPECT_NE(dos::unlink("FULL"), 0) << "unlink removes files only";
    EXPECT_NE(dos::rmdir("FULL"), 0) << "a directory must be empty";
    EXPECT_NE(dos::rmdir("F.TXT"), 0);
    EXPECT_NE(dos::unlink("RO.TXT"), 0) << "a read-only file must be made writable first";
    EXPECT_NE(dos::rmdir("RODIR"), 0);
    ASSERT_EQ(dos::chdir("CUR"), 0);
    EXPECT_NE(dos::rmdir("C:\\CUR"), 0) << "the current directory stays";
    ASSERT_EQ(dos::chdir("\\"), 0);
    EXPECT_EQ(dos::rmdir("CUR"), 0);
    EXPECT_EQ(dos::rmdir("EMPTY"), 0);
    EXPECT_EQ(dos::unlink("F.TXT"), 0);
    EXPECT_NE(dos::access("F.TXT", 0), 0);
    EXPECT_EQ(fixture::list_tree(c.path()),
              (std::vector<std::string>{"d full/", "d rodir/ [ro]", "f full/x", "f ro.txt [ro]"}));
}

TEST(Deletion, EntriesOfAReadOnlyDirectoryCanGo)
{
    TempDir c;
    make_tree(c.path(), {"rodir/", "rodir/x"});
    ::chmod((c / "rodir").c_str(), 0555);
    Session s;
    s.map('C', c.path());
    EXPECT_EQ(dos::unlink("C:\\RODIR\\X"), 0);
    EXPECT_EQ(mode_of(c / "rodir"), 0555u) << "the directory keeps its mode";
}

TEST(PathLimit, TheCurrentDirectoryHoldsAtMost66Characters)
{
    TempDir c;
    // C:\, six directories of eight characters and one of seven: 64.
    std::string host = c.path(), dos = "C:";
    for (int i = 0; i < 7; i++) {
        std::string name = std::string(i < 6 ? "DDDDDDD" : "DDDDDD") + std::to_string(i);
        host += "/" + name;
        dos += "\\" + name;
    }
    make_tree(host, {"X/", "YY/"});
    Session s;
    s.map('C', c.path());
    ASSERT_EQ(dos::chdir(dos.c_str()), 0);
    EXPECT_EQ(cwd().size(), 64u);
    EXPECT_EQ(dos::chdir("X"), 0) << "66 characters";
    EXPECT_EQ(cwd().size(), 66u);
    ASSERT_EQ(dos::chdir(".."), 0);
    EXPECT_NE(dos::chdir("YY"), 0) << "67 characters";
    EXPECT_EQ(dos::access("YY", 0), 0) << "the limit is for the current directory only";
}

TEST(Confinement, LinksAreNeverFollowedAndRootIsTheTop)
{
    TempDir c, outside;
    make_tree(outside.path(), {"secret.txt=keep", "sub/"});
    make_tree(c.path(), {"in/", "in/f.txt", "top.txt", "tolocal -> in", "out -> " + outside.path(),
                         "file -> " + (outside / "secret.txt")});
    Session s;
    s.map('C', c.path());
    EXPECT_NE(dos::chdir("OUT"), 0);
    EXPECT_NE(dos::chdir("TOLOCAL"), 0) << "even a link that stays inside";
    EXPECT_NE(dos::access("C:\\OUT\\SECRET.TXT", 0), 0);
    EXPECT_NE(dos::access("C:\\TOLOCAL\\F.TXT", 0), 0);
    EXPECT_EQ(dos::fopen("FILE", "rt"), nullptr) << "a link is not opened";
    dos::FILE *anew = dos::fopen("FILE", "wt");
    EXPECT_NE(anew, nullptr) << "a file written anew takes the link's name, not its target";
    if (anew != nullptr)
        dos::fclose(anew);
    EXPECT_NE(dos::chdir(".."), 0) << "no parent above the root";
    EXPECT_EQ(dos::access("C:\\..\\..\\TOP.TXT", 0), 0) << "\"..\" stops at the root";
    EXPECT_NE(dos::access("..\\..\\SECRET.TXT", 0), 0);
    ASSERT_EQ(dos::chdir("IN"), 0);
    EXPECT_EQ(dos::access("..\\..\\..\\IN\\F.TXT", 0), 0);
    ASSERT_EQ(dos::chdir("\\"), 0);
    EXPECT_EQ(dos::unlink("OUT"), 0) << "a link to a directory is deleted as a file";
    EXPECT_EQ(dos::unlink("FILE"), 0);
    EXPECT_EQ(read_file(outside / "secret.txt"), "keep");
    EXPECT_TRUE(fixture::exists(outside / "sub"));
}

TEST(Streams, TextModeLineEndsAndEndOfFile)
{
    TempDir c;
    fixture::write_file(c / "IN.TXT", "AB\r\nC\r\n\x1A"
                                      "after");
    Session s;
    s.map('C', c.path());
    dos::FILE *w = dos::fopen("OUT.TXT", "wt");
    ASSERT_NE(w, nullptr);
    dos::fprintf(w, "%s%c%c", "x", 0xFE, '\n');
    EXPECT_EQ(dos::ftell(w), 4) << "positions count the stored bytes";
    dos::fputc('\n', w);
    ASSERT_EQ(dos::fclose(w), 0);
    EXPECT_EQ(read_file(c / "OUT.TXT"), "x\xFE\r\n\r\n");

    dos::FILE *r = dos::fopen("IN.TXT", "rt");
    ASSERT_NE(r, nullptr);
    std::string got;
    std::vector<long> positions;
    for (int ch = dos::fgetc(r); ch != dos::END_OF_FILE; ch = dos::fgetc(r)) {
        got += (char)ch;
        positions.push_back(dos::ftell(r));
    }
    EXPECT_EQ(got, "AB\nC\n") << "carriage returns dropped, 0x1A ends the file";
    EXPECT_EQ(positions, (std::vector<long>{1, 2, 4, 5, 7}));
    EXPECT_TRUE(dos::feof(r));
    EXPECT_EQ(dos::ftell(r), 7) << "the position stays at the 0x1A";
    ASSERT_EQ(dos::fseek(r, 4, dos::FROM_START), 0);
    EXPECT_FALSE(dos::feof(r)) << "a seek clears the end";
    EXPECT_EQ(dos::fgetc(r), 'C');
    dos::rewind(r);
    EXPECT_EQ(dos::fgetc(r), 'A');
    dos::fclose(r);
}

// A line read whole gives what fgetc gives byte by byte: the same bytes
// kept, the same end, the same position after, in either mode, over
// carriage returns, 0x1A, lines longer than the room and the buffer's
// bounds.
TEST(Streams, ALineReadWholeIsWhatItsBytesReadOneByOneAre)
{
    std::mt19937 random(7);
    const char bytes[] = {'a', 'b', '\r', '\n', '\n', '\x1A', '\xFE', ' '};
    for (int round = 0; round < 12; round++) {
        std::string text;
        size_t size = round < 4 ? 40 + round * 7 : 70000;  // the buffer holds 16 KiB
        int line = 0;
        while (text.size() < size) {
            // Most lines plain and short or long, some with odd bytes.
            if (random() % 4 != 0) {
                text.append(random() % 2 ? 5 + random() % 20 : 70 + random() % 30, 'x');
                text += "\r\n";
            } else {
                text += bytes[random() % sizeof bytes];
            }
            line++;
        }
        TempDir c;
        fixture::write_file(c / "IN.TXT", text);
        Session s;
        s.map('C', c.path());
        for (const char *mode : {"rt", "rb"}) {
            std::string why = std::to_string(round) + ", " + mode;
            dos::FILE *a = dos::fopen("IN.TXT", mode), *b = dos::fopen("IN.TXT", mode);
            ASSERT_NE(a, nullptr);
            ASSERT_NE(b, nullptr);
            for (int room : {0, 1, 78, 200}) {
                for (int n = 0; n < line; n++) {
                    std::string want;
                    int c = dos::fgetc(a);
                    for (; c != '\n' && c != dos::END_OF_FILE; c = dos::fgetc(a))
                        if ((int)want.size() < room)
                            want += (char)c;
                    char out[200];
                    int last = 0;
                    int got = dos::fgetline(b, out, room, &last);
                    ASSERT_EQ(std::string(out, (size_t)got), want) << why << ", line " << n;
                    ASSERT_EQ(last, c) << why << ", line " << n;
                    ASSERT_EQ(dos::ftell(b), dos::ftell(a)) << why << ", line " << n;
                    ASSERT_EQ(dos::feof(b), dos::feof(a)) << why << ", line " << n;
                    if (c == dos::END_OF_FILE)
                        break;
                }
                dos::rewind(a);
                dos::rewind(b);
            }
            dos::fclose(a);
            dos::fclose(b);
        }
    }
}

TEST(Streams, ReadOnlyFilesAndDirectoriesAreNotWritten)
{
    TempDir c;
    make_tree(c.path(), {"ro.txt=keep [ro]", "dir/"});
    Session s;
    s.map('C', c.path());
    EXPECT_EQ(dos::fopen("RO.TXT", "wt"), nullptr);
    EXPECT_EQ(read_file(c / "ro.txt"), "keep");
    EXPECT_EQ(dos::fopen("DIR", "wt"), nullptr);
    EXPECT_EQ(dos::fopen("DIR", "rt"), nullptr);
    EXPECT_EQ(dos::fopen("NONE.TXT", "rt"), nullptr);
}

// Writing over a file from its start keeps the rest of it; it opens only a
// file that exists and may be written, never through a second name.
TEST(Streams, WritingOverAFileKeepsItsRest)
{
    TempDir c, outside;
    make_tree(c.path(), {"old.txt=abcdef", "ro.txt=keep [ro]"});
    make_tree(outside.path(), {"target=outside"});
    ASSERT_EQ(::link((outside / "target").c_str(), (c / "TWICE.TXT").c_str()), 0);
    Session s;
    s.map('C', c.path());
    dos::FILE *w = dos::fopen("OLD.TXT", "r+t");
    ASSERT_NE(w, nullptr);
    dos::fprintf(w, "X\n");
    EXPECT_EQ(dos::fcommit(w), 0);
    EXPECT_EQ(read_file(c / "old.txt"), "X\r\ndef") << "committed before the stream is closed";
    ASSERT_EQ(dos::fclose(w), 0);
    EXPECT_EQ(dos::fopen("NEW.TXT", "r+t"), nullptr);
    EXPECT_FALSE(fixture::exists(c / "NEW.TXT"));
    EXPECT_EQ(dos::fopen("RO.TXT", "r+t"), nullptr);
    EXPECT_EQ(dos::fopen("TWICE.TXT", "r+t"), nullptr);
    EXPECT_EQ(read_file(outside / "target"), "outside");
}

// A report tests each file of a directory by its full path; the layer
// resolves the directory once for them. What it found still follows every
// change: this process's own, and a drive mapped to another folder.
TEST(Lookup, AResolvedDirectoryFollowsChanges)
{
    TempDir one, two;
    make_tree(one.path(), {"D/A.TXT", "D/B.TXT"});
    make_tree(two.path(), {"D/C.TXT"});
    Session s;
    s.map('C', one.path());
    EXPECT_EQ(dos::access("C:\\D\\A.TXT", 0), 0);
    EXPECT_EQ(dos::access("C:\\D\\B.TXT", 0), 0);
    EXPECT_NE(dos::access("C:\\D\\C.TXT", 0), 0);
    ASSERT_EQ(dos::unlink("C:\\D\\A.TXT"), 0);
    EXPECT_NE(dos::access("C:\\D\\A.TXT", 0), 0);
    dos::FILE *f = dos::fopen("C:\\D\\NEW.TXT", "wt");
    ASSERT_NE(f, nullptr);
    dos::fclose(f);
    EXPECT_EQ(dos::access("C:\\D\\..\\D\\B.TXT", 0), 0);
    EXPECT_EQ(dos::access("C:\\D\\NEW.TXT", 0), 0);
    s.map('C', two.path());
    EXPECT_NE(dos::access("C:\\D\\B.TXT", 0), 0);
    EXPECT_EQ(dos::access("C:\\D\\C.TXT", 0), 0);
}
