// The archive's or the log's name taken by something that is not a regular
// file of the drive: the job stops before it changes anything.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "assertions.h"
#include "run.h"
#include "texts.h"
#include "tree.h"

using fixture::dos_lines;
using fixture::ends_with;
using fixture::launch_zornik;
using fixture::Launch;
using fixture::list_tree;
using fixture::make_tree;
using fixture::MARK;
using fixture::read_file;
using fixture::TempDir;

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
        EXPECT_TRUE(ends_with(r.out, "\nERROR: Destination file did not create.")) << k.why;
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
