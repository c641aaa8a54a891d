// The archive's or the log's name taken by something that is not a regular
// file of the drive: what is only in the way goes, never followed; what the
// job cannot read, write or take away stops it before it changes anything.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "assertions.h"
#include "run.h"
#include "texts.h"
#include "tree.h"

using fixture::dos_lines;
using fixture::ends_with;
using fixture::HEADER;
using fixture::launch_zornik;
using fixture::Launch;
using fixture::list_tree;
using fixture::make_tree;
using fixture::MARK;
using fixture::read_file;
using fixture::TempDir;

namespace {

// A socket's entry at path, as a server leaves it: false when none could be made.
bool make_socket(const std::string &path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof addr.sun_path)
        return false;
    std::strcpy(addr.sun_path, path.c_str());
    bool made = ::bind(fd, (struct sockaddr *)&addr, sizeof addr) == 0;
    ::close(fd);
    return made;
}

}  // namespace

// The archive's or the log's name taken by a link out of the drive
// (symbolic or hard), a directory, a FIFO, a socket or a device. A job that
// is to write the file anew takes the name of whatever is not a directory
// or a file of its own, and writes a new file there: nothing that the name
// led to is touched. The archive that /R and /M read must be a regular
// file: error 4, after the earlier log went out of force. A directory (for
// /R, see below), and a file of the run's own that has another link, stop
// the job with error 1. Nothing outside is written.
TEST(OwnFiles, TakenNamesAreReplacedOrStopTheJobUntouched)
{
    // What /C writes of the tree below, and what the jobs find there.
    const std::string archive =
        dos_lines({MARK, "C:\\\xFE", "ZORNIK.LOG", "A.TMP", "ZORNIK._C_", MARK, "C:\\DOS\\\xFE", "B.TMP"});
    const std::string not_regular = "it is not a regular file; remove @ and run /C again";
    const std::string linked = "the file has another hard link, maybe outside the drive";
    const std::string directory = "it is a directory; remove it";
    struct Case {
        const char *why;
        const char *option;
        const char *name;   // ZORNIK._C_ or ZORNIK.LOG
        char kind;          // 'l' link to a file outside, 'h' hard link to one,
                            // 'd' directory, 'p' FIFO, 's' socket, 'c' device
        const char *error;  // the last line of output; 0: the job ends well
        std::string err;    // standard error; @ is the name's host path
    } cases[] = {
        {"/C: the archive is a link out of the drive", "/C", "ZORNIK._C_", 'l', nullptr, ""},
        {"/C: the archive is a hard link to a file outside", "/C", "ZORNIK._C_", 'h', nullptr, ""},
        {"/C: the archive is a directory", "/C", "ZORNIK._C_", 'd', "Destination file did not create.",
         "cannot write C:\\ZORNIK._C_: Is a directory"},
        {"/R: the archive is a link out of the drive", "/R", "ZORNIK._C_", 'l', "Archive incorrect.",
         "cannot trust C:\\ZORNIK._C_: " + not_regular},
        {"/M: the archive is a FIFO", "/M", "ZORNIK._C_", 'p', "Archive incorrect.",
         "cannot trust C:\\ZORNIK._C_: " + not_regular},
        {"/R: the log is a link out of the drive", "/R", "ZORNIK.LOG", 'l', nullptr, ""},
        {"/M: the log is a link out of the drive", "/M", "ZORNIK.LOG", 'l', nullptr, ""},
        {"/R: the log is a FIFO", "/R", "ZORNIK.LOG", 'p', nullptr, ""},
        {"/M: the log is a socket", "/M", "ZORNIK.LOG", 's', nullptr, ""},
        {"/R: the log is a device", "/R", "ZORNIK.LOG", 'c', nullptr, ""},
        {"/M: the log is a directory", "/M", "ZORNIK.LOG", 'd', "Destination file did not create.",
         "cannot open C:\\ZORNIK.LOG: " + directory},
        {"/R: the log is a hard link to a file outside", "/R", "ZORNIK.LOG", 'h', "Destination file did not create.",
         "cannot open C:\\ZORNIK.LOG: " + linked},
        {"/M: the log is a hard link to a file outside", "/M", "ZORNIK.LOG", 'h', "Destination file did not create.",
         "cannot open C:\\ZORNIK.LOG: " + linked},
    };
    for (const Case &k : cases) {
        TempDir c, outside;
        make_tree(outside.path(), {"target=outside"});
        make_tree(c.path(), {"A.TMP", "DOS/", "DOS/B.TMP"});
        if (std::string(k.name) != "ZORNIK._C_")
            fixture::write_file(c / "ZORNIK._C_", archive);
        std::string path = c / k.name;
        if (k.kind == 'l') {
            ASSERT_EQ(::symlink((outside / "target").c_str(), path.c_str()), 0);
        } else if (k.kind == 'h') {
            ASSERT_EQ(::link((outside / "target").c_str(), path.c_str()), 0);
        } else if (k.kind == 'd') {
            ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
            make_tree(path, {"KEPT.TXT"});
        } else if (k.kind == 'p') {
            ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        } else if (k.kind == 's') {
            ASSERT_TRUE(make_socket(path));
        } else if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
            std::printf("%s: skipped, cannot make a device here (needs root)\n", k.why);
            continue;
        }
        std::vector<std::string> before = list_tree(c.path());
        fixture::Result r = launch_zornik({"C:", k.option}, {{'C', c.path()}}, Launch());
        EXPECT_EQ(read_file(outside / "target"), "outside") << k.why;
        if (k.error == nullptr) {
            EXPECT_EQ(r.status, 0) << k.why << ": " << r.err;
            EXPECT_EQ(r.err, "") << k.why;
            struct stat st;
            if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
                ADD_FAILURE() << k.why << ": not a new file";
                continue;  // a FIFO would not be read to its end
            }
            EXPECT_EQ(read_file(path), std::string(k.name) == "ZORNIK._C_" ? archive : HEADER + dos_lines({"[EOF]"}))
                << k.why;
            // The name's own line aside (a link's shows its target), the
            // tree is as it was.
            std::vector<std::string> after = list_tree(c.path());
            auto own = [&](const std::string &e) { return e.find(k.name) != std::string::npos || e[0] == 'l'; };
            for (std::vector<std::string> *t : {&before, &after})
                t->erase(std::remove_if(t->begin(), t->end(), own), t->end());
            EXPECT_EQ(after, before) << k.why;
        } else {
            EXPECT_EQ(r.status, 1) << k.why;
            EXPECT_TRUE(ends_with(r.out, "\nERROR: " + std::string(k.error) + "\n")) << k.why;
            std::string err = k.err;
            if (err.find('@') != std::string::npos)
                err.replace(err.find('@'), 1, path);
            EXPECT_EQ(r.err, "zornik: " + err + "\n") << k.why;
            // /R and /M put the earlier log out of force before they look
            // at the archive: a log of the header alone.
            if (k.option[1] != 'C' && std::string(k.name) == "ZORNIK._C_") {
                EXPECT_EQ(read_file(c / "ZORNIK.LOG"), HEADER) << k.why;
                before.push_back("f ZORNIK.LOG");
            }
            std::vector<std::string> after = list_tree(c.path());
            std::sort(before.begin(), before.end());
            std::sort(after.begin(), after.end());
            EXPECT_EQ(after, before) << k.why;
        }
    }
}

// A directory at the log's name is unlisted junk to /R: it goes first, with
// everything in it, and the log that then takes its place names those
// deletions first; a preview shows them first too. One that the archive
// lists as a directory of its own stops /R, which deletes nothing.
TEST(OwnFiles, ADirectoryAtTheLogsNameIsJunkToMaintenance)
{
    const std::string archive =
        dos_lines({MARK, "C:\\\xFE", "ZORNIK.LOG", "A.TMP", "ZORNIK._C_", MARK, "C:\\DOS\\\xFE", "B.TMP"});
    const std::vector<std::string> gone = {fixture::FILE_GONE + "C:\\ZORNIK.LOG\\SUB\\X.TXT",
                                           fixture::DIR_GONE + "C:\\ZORNIK.LOG\\SUB",
                                           fixture::FILE_GONE + "C:\\ZORNIK.LOG\\Y.TXT",
                                           fixture::DIR_GONE + "C:\\ZORNIK.LOG",
                                           fixture::FILE_GONE + "C:\\DOS\\JUNK.TMP"};
    TempDir c;
    make_tree(c.path(), {"A.TMP", "DOS/B.TMP", "DOS/JUNK.TMP", "ZORNIK.LOG/SUB/X.TXT", "ZORNIK.LOG/Y.TXT"});
    fixture::write_file(c / "ZORNIK._C_", archive);
    fixture::Result p = launch_zornik({"C:", "/R", "/N"}, {{'C', c.path()}}, Launch());
    EXPECT_EQ(p.status, 0) << p.err;
    std::vector<std::string> shown;
    for (std::string::size_type at = 0, end; (end = p.out.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = p.out.substr(at, end - at);
        if (line.rfind("  ", 0) == 0)
            shown.push_back(line.substr(0, line.find('\t')));
    }
    EXPECT_EQ(shown, gone);
    fixture::Result r = launch_zornik({"C:", "/R"}, {{'C', c.path()}}, Launch());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> log = gone;
    log.push_back("[EOF]");
    EXPECT_EQ(read_file(c / "ZORNIK.LOG"), HEADER + dos_lines(log));
    EXPECT_EQ(list_tree(c.path()),
              (std::vector<std::string>{"d DOS/", "f A.TMP", "f DOS/B.TMP", "f ZORNIK.LOG", "f ZORNIK._C_"}));

    TempDir listed;
    make_tree(listed.path(), {"A.TMP", "DOS/B.TMP", "ZORNIK.LOG/Y.TXT"});
    fixture::write_file(listed / "ZORNIK._C_", archive + dos_lines({MARK, "C:\\ZORNIK.LOG\\\xFE", "Y.TXT"}));
    std::vector<std::string> before = list_tree(listed.path());
    r = launch_zornik({"C:", "/R"}, {{'C', listed.path()}}, Launch());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zornik: cannot open C:\\ZORNIK.LOG: it is a directory that the archive lists; remove it\n");
    EXPECT_EQ(list_tree(listed.path()), before);
}
