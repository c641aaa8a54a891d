// Visitors who can write to a drive against its nightly /R: whatever they
// put in the way (a tree too deep for DOS or for a path, twins, names DOS
// has no form for, entries the run cannot delete, a full disk), /R deletes
// every other unlisted entry, keeps everything listed, logs exactly the
// deletions it made and says what stayed. A preview (/R /N) shows those
// deletions and changes nothing.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>

#include "assertions.h"
#include "platform/linux/host.h"
#include "platform/linux/testing.h"
#include "run.h"
#include "session.h"
#include "texts.h"
#include "tree.h"
#include "users.h"

using fixture::DIR_GONE;
using fixture::dos_lines;
using fixture::ends_with;
using fixture::FILE_GONE;
using fixture::HEADER;
using fixture::launch_zornik;
using fixture::Launch;
using fixture::make_tree;
using fixture::read_file;
using fixture::TempDir;

namespace fs = std::filesystem;

namespace {

const uid_t VISITOR = fixture::NOBODY;  // the run, when it is not root, too
const uid_t OTHER = 65533;              // a second visitor

// A chain of depth directories "d" below dir, and the file "f" at its
// bottom, made one step at a time: its path is longer than any system call
// takes.
void make_chain(const std::string &dir, int depth)
{
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < depth && fd >= 0; i++) {
        if (::mkdirat(fd, "d", 0755) != 0)
            throw std::runtime_error("mkdirat");
        int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    if (fd < 0 || ::close(::openat(fd, "f", O_WRONLY | O_CREAT, 0644)) != 0)
        throw std::runtime_error("chain");
    ::close(fd);
}

// Removes what a chain left, however deep (TempDir goes by paths).
void remove_deep(int parent, const char *name)
{
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) {
        ::unlinkat(parent, name, 0);
        return;
    }
    while (::unlinkat(fd, "f", 0) == 0 || ::faccessat(fd, "d", F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
        remove_deep(fd, "d");
        break;
    }
    ::close(fd);
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

// The log lines of a chain's deletion below the DOS directory at.
std::vector<std::string> chain_lines(const std::string &at, int depth)
{
    std::vector<std::string> dirs;
    std::string path = at;
    for (int i = 0; i < depth; i++)
        dirs.push_back(path += "\\D");
    std::vector<std::string> lines = {FILE_GONE + path + "\\F"};
    for (auto d = dirs.rbegin(); d != dirs.rend(); ++d)
        lines.push_back(DIR_GONE + *d);
    return lines;
}

// The listed drive every row starts from, recorded by root; the folders
// that visitors fill are sticky, as shared folders ought to be.
const std::vector<std::string> LISTED = {"KEEP.TXT", "PUB/", "PUB/A.TXT", "PUB/DEEP/", "PUB/DEEP/B.TXT"};
const char *const SHARED[] = {"", "/PUB", "/PUB/DEEP"};

// The deletion lines of a preview's output, without their host paths.
std::vector<std::string> previewed(const std::string &out)
{
    std::vector<std::string> lines;
    std::string::size_type at = 0, end;
    while ((end = out.find('\n', at)) != std::string::npos) {
        std::string line = out.substr(at, end - at);
        at = end + 1;
        if (line.rfind(FILE_GONE, 0) != 0 && line.rfind(DIR_GONE, 0) != 0)
            continue;
        lines.push_back(line.substr(0, line.find('\t')));
    }
    return lines;
}

// Every entry below root with its mode, owner and, for a directory, the
// time of its last change: what a preview must leave as it found it.
std::vector<std::string> state_of(const std::string &root)
{
    std::vector<std::string> out;
    std::function<void(int, const std::string &)> walk = [&](int fd, const std::string &rel) {
        struct stat st;
        ::fstat(fd, &st);
        out.push_back(rel + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
                      std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_mtim.tv_sec));
        int copy = ::dup(fd);
        DIR *d = ::fdopendir(copy);
        std::vector<std::string> names;
        for (struct dirent *e; d != nullptr && (e = ::readdir(d)) != nullptr;)
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        if (d != nullptr)
            ::closedir(d);
        std::sort(names.begin(), names.end());
        for (const std::string &n : names) {
            int sub = ::openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (sub >= 0) {
                walk(sub, rel + "/" + n);
                ::close(sub);
            } else if (::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                out.push_back(rel + "/" + n + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
                              std::to_string(st.st_size));
            }
        }
    };
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    walk(fd, "");
    ::close(fd);
    return out;
}

// A mount point made by a test, undone however it ends.
struct Mounted {
    std::string point;
    ~Mounted()
    {
        if (!point.empty())
            ::umount2(point.c_str(), MNT_DETACH);
    }
};

// What a visitor plants in a folder, and what /R makes of it.
struct Planted {
    std::vector<std::string> lines;    // the deletions a preview shows, in the walk's order
    std::vector<std::string> refused;  // of those, the ones /R cannot make
    std::string err;                   // what /R writes on standard error ("@": the drive's host path)
    bool foreseen = false;             // the preview writes err too: /R judges, nothing is refused
};

struct Row {
    const char *why;
    // Plants the obstacle in the folder dir (host path) whose DOS path is
    // at ("C:\" or "C:\PUB\DEEP"), as a visitor.
    std::function<void(const std::string &dir, const std::string &at, Planted &)> plant;
    bool run_as_visitor;  // /R as nobody, not as root
    // Host entries that stay (besides the listed ones), as list_tree shows them.
    std::vector<std::string> kept;
    bool full_disk = false;  // the drive is a small file system, filled to the end once planted
};

// Sorts log lines by their first path component below prefix, as the walk
// meets them; the lines of one entry keep their order.
void walk_sorted(std::vector<std::string> &lines, const std::string &prefix)
{
    auto key = [&](const std::string &line) {
        std::string path = line.substr(FILE_GONE.size());
        if (path.compare(0, prefix.size(), prefix) != 0)
            return std::string();
        path = path.substr(prefix.size());
        return path.substr(0, path.find('\\'));
    };
    std::stable_sort(lines.begin(), lines.end(),
                     [&](const std::string &a, const std::string &b) { return key(a) < key(b); });
}

std::string in(const std::string &at, const std::string &name)
{
    return at.back() == '\\' ? at + name : at + "\\" + name;
}

// Lays the drive out at root, records it, and lets visitors plant the
// row's obstacle in the root and deep in a listed folder, with junk that
// sorts after it in both.
Planted lay_out(const std::string &root, const Row &row, Mounted &mounted)
{
    if (row.full_disk) {
        ::mkdir(root.c_str(), 0755);
        if (::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=256k") != 0)
            return Planted();
        mounted.point = root;
    }
    make_tree(root, LISTED);
    EXPECT_EQ(fixture::launch_job(root, "/C").status, 0);
    for (const char *s : SHARED)
        ::chmod((root + s).c_str(), 01777);
    Planted top, deep;
    row.plant(root, "C:\\", top);
    row.plant(root + "/PUB/DEEP", "C:\\PUB\\DEEP", deep);
    EXPECT_TRUE(fixture::as_user_did(VISITOR, [&] { make_tree(root, {"ZZJUNK.TXT", "PUB/DEEP/ZZJUNK.TXT"}); }));
    if (row.full_disk) {
        // To the last byte, by a file that sorts after all the rest: until
        // it goes, no deletion gives the log room.
        EXPECT_TRUE(fixture::as_user_did(VISITOR, [&] {
            int fd = ::open((root + "/ZZFILL.TMP").c_str(), O_WRONLY | O_CREAT, 0644);
            std::string block(4096, 'x');
            while (::write(fd, block.data(), block.size()) > 0) {
            }
            while (::write(fd, "x", 1) > 0) {
            }
            ::close(fd);
        }));
        top.lines.push_back(FILE_GONE + "C:\\ZZFILL.TMP");
    }
    deep.lines.push_back(FILE_GONE + "C:\\PUB\\DEEP\\ZZJUNK.TXT");
    walk_sorted(deep.lines, "C:\\PUB\\DEEP\\");
    top.lines.push_back(FILE_GONE + "C:\\ZZJUNK.TXT");
    top.lines.insert(top.lines.end(), deep.lines.begin(), deep.lines.end());
    walk_sorted(top.lines, "C:\\");
    top.refused.insert(top.refused.end(), deep.refused.begin(), deep.refused.end());
    // The lines on standard error come in the walk's order too.
    std::vector<std::string> err = {top.err, deep.err};
    auto first = [](const std::string &line) {
        std::string::size_type at = line.find("C:\\");
        return at == std::string::npos ? std::string()
                                       : line.substr(at + 3, line.find_first_of("\\ ", at + 3) - at - 3);
    };
    std::stable_sort(err.begin(), err.end(),
                     [&](const std::string &a, const std::string &b) { return first(a) < first(b); });
    top.err = err[0] + err[1];
    for (std::string::size_type at; (at = top.err.find('@')) != std::string::npos;)
        top.err.replace(at, 1, root);
    top.foreseen = deep.foreseen;
    return top;
}

}  // namespace

TEST(Obstacles, NoVisitorStopsMaintenance)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the visitors are other users";
    const std::string deep66 = "aaaaaaaa/bbbbbbbb/cccccccc/dddddddd/eeeeeeee/ffffffff/gggggggg/hhhhhhhh";
    const std::vector<std::string> odd = {"...", "CON", "a\nb", "\xff\xfe", std::string(250, 'n') + ".txt"};
    // Files made immutable, which must be made mutable again to be removed.
    std::vector<std::string> stuck;
    bool can_stick = true;
    Row rows[] = {
        {"a tree deeper than a DOS path",
         [&](const std::string &dir, const std::string &at, Planted &p) {
             EXPECT_TRUE(fixture::as_user_did(VISITOR, [&] { make_tree(dir, {deep66 + "/x.txt"}); }));
             std::string path = at;
             std::vector<std::string> dirs;
             for (const char *n :
                  {"AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "DDDDDDDD", "EEEEEEEE", "FFFFFFFF", "GGGGGGGG", "HHHHHHHH"})
                 dirs.push_back(path = in(path, n));
             p.lines.push_back(FILE_GONE + in(path, "X.TXT"));
             for (auto d = dirs.rbegin(); d != dirs.rend(); ++d)
                 p.lines.push_back(DIR_GONE + *d);
         },
         false,
         {}},
        {"a tree deeper than any host path",
         [&](const std::string &dir, const std::string &at, Planted &p) {
             EXPECT_TRUE(fixture::as_user_did(VISITOR, [&] { make_chain(dir, 2100); }));
             p.lines = chain_lines(at.back() == '\\' ? at.substr(0, 2) : at, 2100);
         },
         false,
         {}},
        {"twins inside an unlisted folder",
         [&](const std::string &dir, const std::string &at, Planted &p) {
             EXPECT_TRUE(fixture::as_user_did(VISITOR, [&] { make_tree(dir, {"NEW/README", "NEW/Readme"}); }));
             std::string d = in(at, "NEW");
             p.lines = {FILE_GONE + d + "\\README", FILE_GONE + d + "\\README", DIR_GONE + d};
         },
         false,
         {}},
        {"twins beside a listed file",
         [&](const std::string &dir, const std::string &at, Planted &p) {
             std::string listed = at == "C:\\" ? "KEEP.TXT" : "B.TXT";
             std::string twin = at == "C:\\" ? "keep.txt" : "b.txt";
             EXPECT_TRUE(fixture::as_user_did(VISITOR, [&] { make_tree(dir, {twin}); }));
             p.err += "zornik: cannot judge " + in(at, listed) + ": two host names meet as one DOS name: \"" + listed +
                      "\", \"" + twin + "\"\n";
             p.foreseen = true;
         },
         false,
         {"f PUB/DEEP/b.txt", "f keep.txt"}},
        {"names that DOS has no form for",
         [&](const std::string &dir, const std::string &at, Planted &p) {
             EXPECT_TRUE(fixture::as_user_did(VISITOR, [&] {
                 for (const std::string &n : odd)
                     fixture::write_file(dir + "/" + n, "junk");
             }));
             for (const std::string &n : odd)
                 p.lines.push_back(FILE_GONE + in(at, dos::host::dos_name(n)));
         },
         false,
         {}},
        {"another visitor's file in a sticky folder, /R run by a user",
         [&](const std::string &dir, const std::string &at, Planted &p) {
             EXPECT_TRUE(fixture::as_user_did(OTHER, [&] { make_tree(dir, {"OTHER.TXT=theirs"}); }));
             std::string path = in(at, "OTHER.TXT");
             p.lines.push_back(FILE_GONE + path);
             p.refused.push_back(FILE_GONE + path);
             p.err += "zornik: cannot delete " + path + " (@" + (at == "C:\\" ? "" : "/PUB/DEEP") +
                      "/OTHER.TXT): Operation not permitted\n";
         },
         true,
         {"f OTHER.TXT", "f PUB/DEEP/OTHER.TXT"}},
        {"twins of the run's own archive and log",
         [&](const std::string &dir, const std::string &at, Planted &p) {
             if (at == "C:\\")
                 fixture::write_file(dir + "/ZORNIK.LOG", "earlier log\r\n");
             EXPECT_TRUE(fixture::as_user_did(VISITOR, [&] { make_tree(dir, {"zornik.log", "zornik._c_"}); }));
             p.lines = {FILE_GONE + in(at, "ZORNIK.LOG"), FILE_GONE + in(at, "ZORNIK._C_")};
         },
         false,
         {}},
        {"an immutable file",
         [&](const std::string &dir, const std::string &at, Planted &p) {
             EXPECT_TRUE(fixture::as_user_did(VISITOR, [&] { make_tree(dir, {"STUCK.TXT"}); }));
             int fd = ::open((dir + "/STUCK.TXT").c_str(), O_RDONLY);
             int flags = 0;
             if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 ||
                 (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0))
                 can_stick = false;
             ::close(fd);
             stuck.push_back(dir + "/STUCK.TXT");
             std::string path = in(at, "STUCK.TXT");
             p.lines.push_back(FILE_GONE + path);
             p.refused.push_back(FILE_GONE + path);
             p.err += "zornik: cannot delete " + path + " (@" + (at == "C:\\" ? "" : "/PUB/DEEP") +
                      "/STUCK.TXT): Operation not permitted\n";
         },
         false,
         {"f PUB/DEEP/STUCK.TXT", "f STUCK.TXT"}},
        {"a full disk",
         [&](const std::string &dir, const std::string &at, Planted &p) {
             EXPECT_TRUE(fixture::as_user_did(VISITOR, [&] { make_tree(dir, {"EMPTY1.TMP", "EMPTY2.TMP"}); }));
             p.lines = {FILE_GONE + in(at, "EMPTY1.TMP"), FILE_GONE + in(at, "EMPTY2.TMP")};
         },
         false,
         {},
         true},
    };
    for (const Row &row : rows) {
        for (bool preview_first : {true, false}) {
            TempDir base;
            ::chmod(base.path().c_str(), 0755);
            std::string root = base / "drive";
            Mounted mounted;
            Planted planted = lay_out(root, row, mounted);
            std::string why = std::string(row.why) + (preview_first ? ", previewed" : "");
            auto unstick = [&] {
                for (const std::string &f : stuck) {
                    int fd = ::open(f.c_str(), O_RDONLY);
                    int flags = 0;
                    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                        flags &= ~FS_IMMUTABLE_FL;
                        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
                    }
                    ::close(fd);
                }
                stuck.clear();
            };
            if (row.full_disk && mounted.point.empty()) {
                std::cout << "[  SKIPPED ] " << row.why << ": cannot mount a small file system here\n";
                continue;
            }
            if (!can_stick) {
                std::cout << "[  SKIPPED ] " << row.why << ": the file system here has no immutable files\n";
                can_stick = true;
                unstick();
                continue;
            }
            std::string err = planted.err;
            int left = (int)std::count(err.begin(), err.end(), '\n');
            if (left > 0)
                err += "zornik: " + std::to_string(left) + (left == 1 ? " entry" : " entries") +
                       " could not be deleted\n";
            std::vector<std::string> logged = planted.lines;
            for (const std::string &r : planted.refused)
                logged.erase(std::find(logged.begin(), logged.end(), r));
            Launch how;
            how.as_nobody = row.run_as_visitor;
            if (preview_first) {
                if (!row.full_disk)
                    fixture::write_file(root + "/ZORNIK.LOG", "earlier log\r\n");
                std::vector<std::string> before = state_of(root);
                fixture::Result p = launch_zornik({"C:", "/R", "/N"}, {{'C', root}}, how);
                EXPECT_EQ(p.status, 0) << why << p.err;
                EXPECT_EQ(p.err, planted.foreseen ? planted.err : "") << why;
                EXPECT_TRUE(ends_with(p.out, "Preview of C: ended: nothing deleted, C:\\ZORNIK.LOG unchanged\n"))
                    << why;
                EXPECT_EQ(state_of(root), before) << why << ": the preview changed the drive";
                if (row.full_disk)
                    EXPECT_FALSE(fixture::exists(root + "/ZORNIK.LOG")) << why;
                else
                    EXPECT_EQ(read_file(root + "/ZORNIK.LOG"), "earlier log\r\n") << why;
                EXPECT_EQ(previewed(p.out), planted.lines) << why;
                if (row.run_as_visitor)  // the earlier log is root's
                    ::chown((root + "/ZORNIK.LOG").c_str(), VISITOR, VISITOR);
            }
            fixture::Result r = launch_zornik({"C:", "/R"}, {{'C', root}}, how);
            EXPECT_EQ(r.err, err) << why;
            EXPECT_EQ(r.status, left > 0 ? 1 : 0) << why << r.err;
            EXPECT_TRUE(ends_with(r.out, left > 0 ? "\nERROR: Operating system error.\n"
                                                  : " OK\nFile C:\\ZORNIK.LOG created\n"))
                << why;
            std::vector<std::string> want_log = {"", "[ZORNIK.LOG v1.00]"};
            want_log.insert(want_log.end(), logged.begin(), logged.end());
            want_log.push_back("[EOF]");
            EXPECT_EQ(fixture::lines_of(read_file(root + "/ZORNIK.LOG")), want_log) << why;
            std::vector<std::string> left_on_drive = {"d PUB/", "d PUB/DEEP/", "f KEEP.TXT", "f PUB/A.TXT",
                                                      "f PUB/DEEP/B.TXT"};
            left_on_drive.insert(left_on_drive.end(), row.kept.begin(), row.kept.end());
            std::sort(left_on_drive.begin(), left_on_drive.end());
            EXPECT_EQ(fixture::list_drive(root), left_on_drive) << why;
            unstick();
            for (const char *s : {"", "/PUB/DEEP"}) {
                int fd = ::open((root + s).c_str(), O_RDONLY | O_DIRECTORY);
                remove_deep(fd, "d");
                ::close(fd);
            }
        }
    }
}

// Twins that a visitor makes beside recorded entries hide nothing from /M:
// it reports missing only what is missing. /R keeps the twins (whichever of
// them was recorded) and goes on with the rest.
TEST(Obstacles, TwinsHideNoRecordedEntryFromTheReport)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the visitor is another user";
    struct Case {
        const char *why;
        std::vector<std::string> recorded;  // the tree /C records
        std::vector<std::string> planted;   // the visitor's, after
        std::string missed;                 // deleted after /C: the one miss
        std::vector<std::string> kept;      // of the visitor's, what /R keeps
    } cases[] = {
        {"a file's twin",
         {"work/notes.txt", "work/plan.txt", "work/gone.txt"},
         {"work/NOTES.TXT"},
         "work/gone.txt",
         {"f work/NOTES.TXT"}},
        {"a directory's twin, the recorded one second in host order",
         {"work/Sub/a.txt", "work/Sub/b.txt", "work/gone.txt"},
         {"work/SUB/"},
         "work/gone.txt",
         {"d work/SUB/"}},
    };
    for (const Case &k : cases) {
        TempDir base;
        ::chmod(base.path().c_str(), 0755);
        std::string root = base / "drive";
        make_tree(root, k.recorded);
        ASSERT_EQ(fixture::launch_job(root, "/C").status, 0) << k.why;
        ::chmod((root + "/work").c_str(), 01777);
        ::unlink((root + "/" + k.missed).c_str());
        EXPECT_TRUE(fixture::as_user_did(VISITOR, [&] { make_tree(root, k.planted); }));
        EXPECT_TRUE(fixture::as_user_did(VISITOR, [&] { make_tree(root, {"work/JUNK.TMP"}); }));
        fixture::Result m = fixture::launch_job(root, "/M");
        EXPECT_EQ(m.status, 0) << k.why << m.err;
        EXPECT_EQ(read_file(root + "/ZORNIK.LOG"),
                  HEADER + dos_lines({fixture::MISS_FILE + "C:\\WORK\\GONE.TXT", "[EOF]"}))
            << k.why;
        fixture::Result r = fixture::launch_job(root, "/R");
        EXPECT_EQ(r.status, 1) << k.why << r.err;
        EXPECT_NE(r.err.find(": two host names meet as one DOS name: "), std::string::npos) << k.why << "\n"
                                                                                            << r.err << r.out;
        EXPECT_EQ(read_file(root + "/ZORNIK.LOG"), HEADER + dos_lines({FILE_GONE + "C:\\WORK\\JUNK.TMP", "[EOF]"}))
            << k.why;
        std::vector<std::string> want;
        for (const std::string &e : k.recorded)
            if (e != k.missed)
                want.push_back("f " + e);
        want.push_back("d work/");
        if (std::string(k.why).find("directory") != std::string::npos)
            want.push_back("d work/Sub/");
        want.insert(want.end(), k.kept.begin(), k.kept.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(fixture::list_drive(root), want) << k.why;
    }
}

// A visitor reshapes the unlisted tree of their own while /R deletes it,
// at each disk call in turn: swaps two of their directories in a sticky
// root (whose entries only their owner may rename), swaps a directory and
// a file within one of them, keeps a directory filled. The part of the
// tree that changed stays, told on standard error; the run goes on to
// the end and deletes the junk after it; nothing listed goes.
TEST(Obstacles, AVisitorReshapingTheirOwnJunkStopsNothing)
{
    if (::geteuid() != 0 || !fixture::can_become(VISITOR))
        GTEST_SKIP() << "needs root, to play the visitor as uid " << VISITOR;
    struct Case {
        const char *what;
        std::function<void(const std::string &)> change;  // as the visitor, in the drive's root
    } cases[] = {
        {"two directories swapped",
         [](const std::string &c) {
             ::renameat2(AT_FDCWD, (c + "/JA").c_str(), AT_FDCWD, (c + "/JB").c_str(), RENAME_EXCHANGE);
         }},
        {"a directory and a file swapped",
         [](const std::string &c) {
             ::renameat2(AT_FDCWD, (c + "/JA/SUB").c_str(), AT_FDCWD, (c + "/JA/F.TMP").c_str(), RENAME_EXCHANGE);
         }},
        {"a directory filled again",
         [](const std::string &c) {
             for (int i = 0; i < 3; i++)
                 fixture::write_file(c + "/JA/SUB/N" + std::to_string(i) + ".TMP", "");
         }},
    };
    const std::string archive = dos_lines({fixture::MARK, "C:\\\xFE", "ZORNIK.LOG", "KEEP.TXT", "ZORNIK._C_"});
    const std::vector<std::string> tree = {"KEEP.TXT",     "JA/F.TMP", "JA/SUB/G.TMP",
                                           "JA/SUB/H.TMP", "JB/I.TMP", "JB/SUB/J.TMP"};
    for (const Case &k : cases) {
        int disk_calls = 0;
        {
            TempDir c;
            make_tree(c.path(), tree);
            fixture::write_file(c / "ZORNIK._C_", archive);
            disk_calls = fixture::run_job(c.path(), "/R").disk_calls;
        }
        for (int at = 0; at <= disk_calls; at++) {
            TempDir c;
            ASSERT_EQ(::chmod(c.path().c_str(), 01777), 0);
            make_tree(c.path(), tree);
            fixture::write_file(c / "ZORNIK._C_", archive);
            fixture::write_file(c / "ZZ.TMP", "");
            for (const char *mine : {"JA", "JA/F.TMP", "JA/SUB", "JA/SUB/G.TMP", "JA/SUB/H.TMP", "JB", "JB/I.TMP",
                                     "JB/SUB", "JB/SUB/J.TMP", "ZZ.TMP"})
                ASSERT_EQ(::chown((c / mine).c_str(), VISITOR, fixture::NOGROUP), 0);
            fixture::InProcess how;
            how.change_at = at;
            const std::string root = c.path();
            how.change = [&] { ASSERT_TRUE(fixture::as_user_did(VISITOR, [&] { k.change(root); })); };
            fixture::Job j = fixture::run_job(c.path(), "/R", how);
            std::string why = std::string(k.what) + " at call " + std::to_string(at) + ": " + j.warnings;
            EXPECT_TRUE(j.error == -1 || j.error == 2) << why << " error " << j.error;
            EXPECT_FALSE(fixture::exists(c / "ZZ.TMP")) << why << read_file(c / "ZORNIK.LOG");
            EXPECT_TRUE(ends_with(read_file(c / "ZORNIK.LOG"), dos_lines({"[EOF]"}))) << why;
            EXPECT_EQ(read_file(c / "KEEP.TXT"), "") << why;
        }
    }
}

// A folder on the way to what /R deletes moves out of the drive while the
// deletion goes on, at each disk call in turn: a visitor's own unlisted
// folder, a folder in it, or the listed folder that holds the junk, moved
// by its owner. The folder moved keeps every file it held when it left and
// nothing listed goes; a visitor's move stops nothing else. Most changes in
// those folders are checked by the watches of their way (some set through
// ".." from the folder below), which must tell of the move as the folder's
// path would.
TEST(Obstacles, AFolderMovedOutOfTheDriveTakesNothingWithIt)
{
    if (::geteuid() != 0 || !fixture::can_become(VISITOR))
        GTEST_SKIP() << "needs root, to play the visitor as uid " << VISITOR;
    auto files = [](const std::string &dir, const char *prefix) {
        std::vector<std::string> f;
        for (int i = 0; i < 8; i++)
            f.push_back(dir + "/" + prefix + std::to_string(i) + ".TMP");
        return f;
    };
    auto join = [](std::vector<std::string> a, const std::vector<std::string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char *what;
        std::vector<std::string> listed, junk;
        const char *moved;
        bool visitor;  // the visitor owns the junk and moves; else the owner
    } cases[] = {
        {"a visitor's folder", {"KEEP.TXT"}, join(files("JUNK", "F"), files("JUNK/SUB", "G")), "JUNK", true},
        {"a folder in it", {"KEEP.TXT"}, join(files("JUNK", "F"), files("JUNK/SUB", "G")), "JUNK/SUB", true},
        {"a visitor's folder that holds only a folder",
         {"KEEP.TXT"},
         join(files("JUNK/SUB", "G"), files("JUNK/SUB", "H")),
         "JUNK",
         true},
        {"the listed folder that holds the junk, by its owner",
         {"KEEP.TXT", "DATA/"},
         join(files("DATA/JUNK", "F"), files("DATA/JUNK/SUB", "G")),
         "DATA",
         false},
    };
    for (const Case &k : cases) {
        std::string archive;
        {
            TempDir listed;
            make_tree(listed.path(), k.listed);
            ASSERT_EQ(fixture::run_job(listed.path(), "/C").error, -1);
            archive = read_file(listed / "ZORNIK._C_");
        }
        auto lay = [&](const std::string &c) {
            make_tree(c, k.listed);
            make_tree(c, k.junk);
            fixture::write_file(c + "/ZORNIK._C_", archive);
            fixture::write_file(c + "/ZZ.TMP", "");
            if (!k.visitor)
                return;
            ASSERT_EQ(::chmod(c.c_str(), 01777), 0);
            for (const auto &e : fs::recursive_directory_iterator(c + "/JUNK"))
                ASSERT_EQ(::lchown(e.path().c_str(), VISITOR, fixture::NOGROUP), 0);
            ASSERT_EQ(::chown((c + "/JUNK").c_str(), VISITOR, fixture::NOGROUP), 0);
            ASSERT_EQ(::chown((c + "/ZZ.TMP").c_str(), VISITOR, fixture::NOGROUP), 0);
        };
        int disk_calls = 0;
        {
            TempDir c;
            lay(c.path());
            long before = dos::host::watched_checks();
            disk_calls = fixture::run_job(c.path(), "/R").disk_calls;
            ASSERT_GT(dos::host::watched_checks(), before) << k.what << ": no change was checked by the watches";
        }
        int seen = 0;
        for (int at = 0; at <= disk_calls; at++) {
            TempDir c, out;
            ASSERT_EQ(::chmod(out.path().c_str(), 01777), 0);
            lay(c.path());
            const std::string from = c / k.moved, to = out / "MOVED";
            std::vector<std::string> left;  // what the folder held as it left
            fixture::InProcess how;
            how.change_at = at;
            how.change = [&] {
                if (!fixture::exists(from))
                    return;  // deleted already
                auto move = [&] {
                    if (::rename(from.c_str(), to.c_str()) != 0)
                        throw std::runtime_error("rename");
                };
                if (k.visitor) {
                    ASSERT_TRUE(fixture::as_user_did(VISITOR, move));
                } else {
                    move();
                }
                left = fixture::list_tree(to);
            };
            fixture::Job j = fixture::run_job(c.path(), "/R", how);
            std::string why = std::string(k.what) + " moved at call " + std::to_string(at) + ": " + j.warnings;
            if (fixture::exists(to)) {
                EXPECT_EQ(fixture::list_tree(to), left) << why;
                seen += left.size() > 1;
            }
            EXPECT_TRUE(j.error == -1 || j.error == 2) << why << " error " << j.error;
            // The visitor's move stops nothing else; the owner's, the run.
            if (k.visitor) {
                EXPECT_FALSE(fixture::exists(c / "ZZ.TMP")) << why << read_file(c / "ZORNIK.LOG");
                EXPECT_TRUE(ends_with(read_file(c / "ZORNIK.LOG"), dos_lines({"[EOF]"}))) << why;
            }
            EXPECT_EQ(read_file(c / "KEEP.TXT"), "") << why;
        }
        EXPECT_GT(seen, 0) << k.what << " never left with files in it";
    }
}

// A visitor puts junk in a sticky shared folder that is listed, at each
// disk call of /R in turn, after the threads that read ahead have read that
// folder and before the walk has come to it: the walk judges the folder as
// it is when it gets there, and deletes the junk. A listing read ahead
// serves only a folder unchanged since.
TEST(Obstacles, JunkPutInAFolderReadAheadIsJudgedAsTheFolderIsThen)
{
    if (::geteuid() != 0 || !fixture::can_become(VISITOR))
        GTEST_SKIP() << "needs root, to play the visitor as uid " << VISITOR;
    struct Case {
        const char *what;
        std::vector<std::string> junk;  // put by the visitor in SHARED
    } cases[] = {
        {"a file", {"JUNK.TMP"}},
        {"a folder with a file", {"JDIR/", "JDIR/F.TMP"}},
    };
    const std::vector<std::string> listed = {"KEEP.TXT", "A/K1.TXT", "A/SUB/K2.TXT", "SHARED/K3.TXT", "Z/K4.TXT"};
    std::string archive;
    {
        TempDir l;
        make_tree(l.path(), listed);
        ASSERT_EQ(fixture::run_job(l.path(), "/C").error, -1);
        archive = read_file(l / "ZORNIK._C_");
    }
    auto lay = [&](const std::string &c) {
        make_tree(c, listed);
        fixture::write_file(c + "/ZORNIK._C_", archive);
        ASSERT_EQ(::chmod(c.c_str(), 0755), 0);
        ASSERT_EQ(::chmod((c + "/SHARED").c_str(), 01777), 0);
    };
    fixture::InProcess ahead;
    ahead.read_ahead = 1;
    ahead.every_call = true;  // the threads read all they may before each step
    ahead.change = [] { dos::host::read_ahead_settle(); };
    int disk_calls = 0;
    {
        TempDir c;
        lay(c.path());
        fixture::let_age();  // no listing read just after a change serves
        long served = dos::host::read_ahead_served();
        disk_calls = fixture::run_job(c.path(), "/R", ahead).disk_calls;
        ASSERT_GT(dos::host::read_ahead_served(), served) << "nothing read ahead served the walk";
    }
    for (const Case &k : cases) {
        int before_walk = 0;  // changes made before the walk listed SHARED
        std::vector<TempDir> drives(disk_calls + 1);
        for (const TempDir &c : drives)
            lay(c.path());
        fixture::let_age();
        for (int at = 0; at <= disk_calls; at++) {
            const TempDir &c = drives[at];
            const std::string root = c.path();
            bool listed_then = false;
            fixture::InProcess how;
            how.read_ahead = 1;
            how.change_at = at;
            how.change = [&] {
                dos::host::read_ahead_settle();
                listed_then = dos::host::dir_cached(2, "SHARED") != nullptr;
                ASSERT_TRUE(fixture::as_user_did(VISITOR, [&] { make_tree(root + "/SHARED", k.junk); }));
            };
            fixture::Job j = fixture::run_job(root, "/R", how);
            std::string why = std::string(k.what) + " put at call " + std::to_string(at) + ": " + j.warnings;
            EXPECT_EQ(j.error, -1) << why;
            if (!listed_then) {
                before_walk++;
                for (const std::string &e : k.junk)
                    EXPECT_FALSE(fixture::exists(root + "/SHARED/" + e)) << why << read_file(c / "ZORNIK.LOG");
            }
            for (const std::string &e : listed)
                EXPECT_TRUE(fixture::exists(root + "/" + e)) << why;
        }
        EXPECT_GT(before_walk, 1) << k.what;
    }
}
