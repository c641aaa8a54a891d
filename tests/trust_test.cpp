// The run's own files in a root that other users may write: the archive is
// trusted only as its owner left it, the archive and the log are written
// with modes that keep other users out whatever the mask, a log that
// another user put at its name is replaced, never written through, and an
// unfinished /C leaves no earlier archive in force. The attacker is nobody
// (uid and gid 65534); the jobs run as root or as the drive's owner.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "assertions.h"
#include "platform/disk.h"
#include "platform/linux/host.h"
#include "platform/stream.h"
#include "run.h"
#include "session.h"
#include "texts.h"
#include "tree.h"
#include "users.h"

using fixture::BANNER;
using fixture::dos_lines;
using fixture::ends_with;
using fixture::FILE_GONE;
using fixture::HEADER;
using fixture::launch_job;
using fixture::Launch;
using fixture::list_drive;
using fixture::make_tree;
using fixture::MARK;
using fixture::read_file;
using fixture::TempDir;

namespace fs = std::filesystem;

namespace {

using fixture::NOBODY;
using fixture::NOGROUP;

// Why the rows that need root and nobody cannot run here; "" when they can.
std::string without_nobody()
{
    if (::geteuid() != 0)
        return "needs root, to run the attacker as nobody beside the owner";
    if (!fixture::can_become(NOBODY))
        return "root here cannot become nobody (no CAP_SETUID)";
    return "";
}

// The attacker's move, made in a child that is nobody with no other group:
// false when any step of it failed.
bool as_nobody(const std::function<bool()> &act)
{
    return fixture::as_user(NOBODY, act) == 1;
}

// Writes bytes to path, creating it (mode 0644 before the mask) or
// emptying it: false when that failed.
bool put(const std::string &path, const std::string &bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
    return ::close(fd) == 0 && ok;
}

struct stat status_of(const std::string &path)
{
    struct stat st = {};
    ::lstat(path.c_str(), &st);
    return st;
}

void give_to_nobody(const std::string &root)
{
    for (const auto &e : fs::recursive_directory_iterator(root))
        EXPECT_EQ(::lchown(e.path().c_str(), NOBODY, NOGROUP), 0) << e.path();
    EXPECT_EQ(::lchown(root.c_str(), NOBODY, NOGROUP), 0);
}

// The owner's drive: two files recorded by the owner's /C, in a folder that
// nobody may enter, and an earlier log.
const std::vector<std::string> OWNERS = {"OWNER.TXT=the owner's", "DOS/", "DOS/EDIT.COM"};
const std::string EARLIER_LOG = "earlier log\r\n";
// By it, /R would delete the owner's files and keep the attacker's.
const std::string EVIL_ARCHIVE = dos_lines({MARK, "C:\\\xFE", "EVIL.TMP", "ZORNIK.LOG", "ZORNIK._C_"});

// The archive that the owner's /C writes of OWNERS.
const std::string &owners_archive()
{
    static const std::string archive = [] {
        TempDir t;
        make_tree(t.path(), OWNERS);
        EXPECT_EQ(launch_job(t.path(), "/C").status, 0);
        return read_file(t / "ZORNIK._C_");
    }();
    return archive;
}

struct OwnersDrive {
    TempDir base;
    std::string c = base / "drive";
    explicit OwnersDrive(mode_t root_mode, bool recorded = true)
    {
        ::chmod(base.path().c_str(), 0755);
        make_tree(c, OWNERS);
        if (recorded)
            fixture::write_file(archive(), owners_archive());
        fixture::write_file(c + "/ZORNIK.LOG", EARLIER_LOG);
        ::chmod(c.c_str(), root_mode);
    }
    std::string archive() const { return c + "/ZORNIK._C_"; }
};

}  // namespace

// An archive that another user put at the archive's name, or could change,
// or that is no regular file: /R and /M stop with error 4 before anything
// is deleted or logged (the earlier log is out of force, the header alone),
// and the line names the archive and the fix.
// Without the check /R deletes the owner's files and keeps the attacker's.
TEST(TrustedArchive, OnlyTheOwnersArchiveIsActedOn)
{
    std::string why_not = without_nobody();
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
    struct Case {
        const char *why;
        const char *option;
        mode_t root_mode;
        bool recorded;        // the owner has run /C
        mode_t archive_mode;  // chmod of the owner's archive first; 0: none
        gid_t archive_group;  // its group, for a group-writable one
        char move;            // the attacker's: 'r' replaces the archive, 'w' rewrites it,
                              // 'l' puts a link to the owner's old archive at its name
        const char *err;      // after "zornik: cannot trust C:\ZORNIK._C_: "; @ is the archive's host path
    } cases[] = {
        {"/R: a 0777 root, the archive replaced by nobody's", "/R", 0777, true, 0, 0, 'r',
         "it belongs to user 65534; run /C again as its owner"},
        {"/M: a 0777 root, the archive replaced by nobody's", "/M", 0777, true, 0, 0, 'r',
         "it belongs to user 65534; run /C again as its owner"},
        {"/R: a sticky 1777 root without an archive, nobody's planted", "/R", 01777, false, 0, 0, 'r',
         "it belongs to user 65534; run /C again as its owner"},
        {"/R: the owner's archive writable by others, rewritten by nobody", "/R", 0755, true, 0666, 0, 'w',
         "it is writable by others; chmod go-w @"},
        {"/M: the owner's archive writable by others, rewritten by nobody", "/M", 0755, true, 0666, 0, 'w',
         "it is writable by others; chmod go-w @"},
        {"/R: the owner's archive writable by nobody's group, rewritten by nobody", "/R", 0755, true, 0664, NOGROUP,
         'w', "it is writable by its group; chmod go-w @"},
        {"/R: a 0777 root, the archive replaced by a link", "/R", 0777, true, 0, 0, 'l',
         "it is not a regular file; remove @ and run /C again"},
    };
    for (const Case &k : cases) {
        OwnersDrive d(k.root_mode, k.recorded);
        // An archive the owner once kept aside: by it, everything goes.
        const std::string old = d.base / "OLD._C_";
        fixture::write_file(old, dos_lines({MARK, "C:\\\xFE", "ZORNIK.LOG", "ZORNIK._C_"}));
        if (k.archive_mode != 0) {
            ASSERT_EQ(::chown(d.archive().c_str(), 0, k.archive_group), 0);
            ASSERT_EQ(::chmod(d.archive().c_str(), k.archive_mode), 0);
        }
        const std::string archive = d.archive(), c = d.c;
        ASSERT_TRUE(as_nobody([&] {
            // Junk of nobody's beside it, where nobody may write the root.
            if ((k.root_mode & 0002) && !put(c + "/EVIL.TMP", "nobody's"))
                return false;
            if (k.move == 'w')
                return put(archive, EVIL_ARCHIVE);
            if (::unlink(archive.c_str()) != 0 && errno != ENOENT)
                return false;
            if (k.move == 'l')
                return ::symlink(old.c_str(), archive.c_str()) == 0;
            return put(archive, EVIL_ARCHIVE);
        })) << k.why;
        const std::vector<std::string> before = fixture::list_tree(c);
        fixture::Result r = launch_job(c, k.option);
        EXPECT_EQ(r.status, 1) << k.why;
        EXPECT_EQ(r.out, BANNER + "\nERROR: Archive incorrect.\n") << k.why;
        std::string err = k.err;
        if (err.find('@') != std::string::npos)
            err.replace(err.find('@'), 1, archive);
        EXPECT_EQ(r.err, "zornik: cannot trust C:\\ZORNIK._C_: " + err + "\n") << k.why;
        EXPECT_EQ(fixture::list_tree(c), before) << k.why;
        EXPECT_EQ(read_file(c + "/OWNER.TXT"), "the owner's") << k.why;
        EXPECT_EQ(read_file(c + "/ZORNIK.LOG"), HEADER) << k.why << ": the earlier log is not out of force";
    }
}

// Another user's archive renamed over the owner's at any moment of /R (by
// the test: in the sticky root that /R asks for, that user could not):
// /R refuses, or it reads the owner's archive to its end; never the other. The open file is asked as well as the name:
// between the two, the name may have come to hold another file.
TEST(TrustedArchive, AnArchiveSwappedInAtAnyMomentIsNeverActedOn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give the swapped-in archive to nobody";
    int undisturbed;
    {
        OwnersDrive d(01777);
        fixture::Job j = fixture::run_job(d.c, "/R");
        ASSERT_EQ(j.error, -1) << j.warnings;
        undisturbed = j.disk_calls;
    }
    int refused = 0;
    for (int at = 0; at <= undisturbed; at++) {
        OwnersDrive d(01777);
        const std::string evil = d.base / "EVIL._C_";
        fixture::write_file(evil, EVIL_ARCHIVE);
        ASSERT_EQ(::chown(evil.c_str(), NOBODY, NOGROUP), 0);
        fixture::InProcess how;
        how.change_at = at;
        how.change = [&] { ::rename(evil.c_str(), d.archive().c_str()); };
        fixture::Job j = fixture::run_job(d.c, "/R", how);
        std::string why = "swapped at call " + std::to_string(at);
        if (j.error == 4)
            refused++;
        else
            EXPECT_EQ(j.error, -1) << why << ": " << j.warnings;
        EXPECT_EQ(read_file(d.c + "/OWNER.TXT"), "the owner's") << why;
        EXPECT_TRUE(fixture::exists(d.c + "/DOS/EDIT.COM")) << why;
    }
    EXPECT_GT(refused, 0) << "the archive was never swapped before it was opened";
}

// The layouts careful owners use: no refusal. A sticky shared root, where
// nobody can neither replace the owner's archive nor write it; a drive of
// the user it runs as, the archive 0644 or 0600; a mask that lets a group
// write new files: /C's archive is not group-writable.
TEST(TrustedArchive, CarefulLayoutsAreTrusted)
{
    std::string why_not = without_nobody();
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
    struct Case {
        const char *why;
        bool nobody_runs;  // the drive is nobody's, and nobody runs /C and /R
        mode_t root_mode;
        mode_t archive_mode;  // chmod after /C; 0: as /C left it
        int umask;            // /C's
    } cases[] = {
        {"root's archive in a sticky 1777 root", false, 01777, 0, -1},
        {"the user's own drive, archive 0644", true, 0755, 0, -1},
        {"the user's own drive, archive 0600", true, 0755, 0600, -1},
        {"a mask that lets the group write new files, 002", true, 0755, 0, 002},
    };
    for (const Case &k : cases) {
        TempDir base;
        ::chmod(base.path().c_str(), 0755);
        const std::string c = base / "drive";
        make_tree(c, OWNERS);
        Launch how;
        how.as_nobody = k.nobody_runs;
        if (k.nobody_runs)
            give_to_nobody(c);
        ::chmod(c.c_str(), k.root_mode);
        Launch create = how;
        create.umask = k.umask;
        ASSERT_EQ(fixture::launch_job(c, "/C", create).status, 0) << k.why;
        const std::string archive = c + "/ZORNIK._C_";
        if (k.archive_mode != 0) {
            ASSERT_TRUE(as_nobody([&] { return ::chmod(archive.c_str(), k.archive_mode) == 0; })) << k.why;
        }
        // The attacker's tries: nobody's junk beside the archive, and the
        // archive replaced where nobody is not its owner.
        bool replaced = as_nobody([&] {
            put(c + "/EVIL.TMP", "nobody's");
            return !k.nobody_runs && ::unlink(archive.c_str()) == 0;
        });
        EXPECT_FALSE(replaced) << k.why << ": nobody removed the archive";
        fixture::Result r = fixture::launch_job(c, "/R", how);
        EXPECT_EQ(r.status, 0) << k.why << ": " << r.err;
        EXPECT_EQ(r.err, "") << k.why;
        EXPECT_EQ(list_drive(c), (std::vector<std::string>{"d DOS/", "f DOS/EDIT.COM", "f OWNER.TXT"})) << k.why;
        EXPECT_EQ(status_of(archive).st_uid, k.nobody_runs ? NOBODY : 0u) << k.why;
        EXPECT_EQ(fixture::launch_job(c, "/M", how).status, 0) << k.why;
    }
}

// Whatever the mask: the archive that /C writes and the log that /R and /M
// write are 0644, those created and those emptied alike. Without it, mask
// 000 leaves both writable by every user: nobody could rewrite the
// archive, and /R would refuse it.
TEST(TrustedArchive, TheRunsFilesAre0644WhateverTheMask)
{
    for (int mask : {000, 002, 077}) {
        for (bool earlier : {false, true}) {
            std::string why = "mask " + std::to_string(mask) + (earlier ? ", files there before" : ", new files");
            TempDir c;
            make_tree(c.path(), {"KEEP.TXT"});
            if (earlier) {
                fixture::write_file(c / "ZORNIK._C_", "an earlier archive\r\n");
                fixture::write_file(c / "ZORNIK.LOG", EARLIER_LOG);
                ::chmod((c / "ZORNIK._C_").c_str(), 0666);
                ::chmod((c / "ZORNIK.LOG").c_str(), 0600);
            }
            Launch how;
            how.umask = mask;
            ASSERT_EQ(fixture::launch_job(c.path(), "/C", how).status, 0) << why;
            EXPECT_EQ(status_of(c / "ZORNIK._C_").st_mode & 07777, 0644u) << why;
            for (const char *option : {"/R", "/M"}) {
                if (earlier)
                    ::chmod((c / "ZORNIK.LOG").c_str(), 0666);
                else
                    ::unlink((c / "ZORNIK.LOG").c_str());
                fixture::Result r = fixture::launch_job(c.path(), option, how);
                EXPECT_EQ(r.status, 0) << why << ", " << option << ": " << r.err;
                EXPECT_EQ(status_of(c / "ZORNIK.LOG").st_mode & 07777, 0644u) << why << ", " << option;
            }
        }
    }
}

// A log that another user put at the log's name, in a sticky root that
// held none: its name goes and a new log of the run's user takes it;
// nothing is written through it. Without that, a hard link of nobody's to a file of
// theirs stops every /R (a file with another link is never written), and
// nobody's own log, written through, stays theirs to rewrite.
TEST(TrustedArchive, AnotherUsersLogIsReplacedNotWrittenThrough)
{
    std::string why_not = without_nobody();
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
    struct Case {
        const char *why;
        const char *option;
        bool hard_link;  // else nobody's own file, 0666
    } cases[] = {
        {"/R: a hard link of nobody's to a file of theirs", "/R", true},
        {"/M: a hard link of nobody's to a file of theirs", "/M", true},
        {"/R: nobody's own file, writable by all", "/R", false},
    };
    for (const Case &k : cases) {
        OwnersDrive d(01777);
        const std::string log = d.c + "/ZORNIK.LOG", theirs = d.base / "theirs";
        ::unlink(log.c_str());
        ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
        ASSERT_EQ(::chown(theirs.c_str(), NOBODY, NOGROUP), 0);
        ASSERT_TRUE(as_nobody([&] {
            if (!put(theirs + "/own.txt", "nobody's own"))
                return false;
            if (k.hard_link)
                return ::link((theirs + "/own.txt").c_str(), log.c_str()) == 0;
            return put(log, "nobody's log\r\n") && ::chmod(log.c_str(), 0666) == 0;
        })) << k.why;
        fixture::Result r = launch_job(d.c, k.option);
        EXPECT_EQ(r.status, 0) << k.why << ": " << r.err;
        EXPECT_EQ(read_file(theirs + "/own.txt"), "nobody's own") << k.why;
        struct stat st = status_of(log);
        EXPECT_EQ(st.st_uid, 0u) << k.why;
        EXPECT_EQ(st.st_nlink, 1u) << k.why;
        EXPECT_EQ(st.st_mode & 07777, 0644u) << k.why;
        EXPECT_EQ(read_file(log), HEADER + dos_lines({"[EOF]"})) << k.why;
    }
}

namespace {

// The owner's drive of the unseal cases: KEEP.TXT recorded by the earlier
// archive, ADDED.TXT added since, which the owner runs /C to record.
struct Recording {
    TempDir base;
    std::string c = base / "drive";
    std::string archive = c + "/ZORNIK._C_";
    std::string earlier;
    Recording()
    {
        ::chmod(base.path().c_str(), 0755);
        make_tree(c, {"KEEP.TXT"});
        EXPECT_EQ(launch_job(c, "/C").status, 0);
        earlier = read_file(archive);
        make_tree(c, {"ADDED.TXT"});
    }
};

}  // namespace

// /C that cannot write its placeholder over the earlier archive (read-only
// to its non-root owner, a second hard link, the file that its own output
// is appended to) takes the earlier archive's name away instead. Stopped
// after that (here by a file-size limit), it leaves nothing in force: the
// next /R refuses and deletes nothing. Undisturbed, it ends well. Without
// it, /C stops at the archive's opening with the earlier archive sealed,
// and the next /R deletes what the owner was recording.
TEST(TrustedArchive, AnUnfinishedCreateLeavesNoEarlierArchiveInForce)
{
    struct Case {
        const char *why;
        char kind;  // 'r' read-only, owned by nobody, who runs the jobs; 'h' hard link; 'o' ">> ZORNIK._C_"
    } cases[] = {
        {"read-only to its owner", 'r'},
        {"a second hard link", 'h'},
        {"the run's own output appended to it", 'o'},
    };
    std::string why_not = without_nobody();
    for (const Case &k : cases) {
        if (k.kind == 'r' && !why_not.empty()) {
            std::printf("%s: skipped, %s\n", k.why, why_not.c_str());
            continue;
        }
        for (bool stopped : {true, false}) {
            std::string why = std::string(k.why) + (stopped ? ", stopped" : ", undisturbed");
            Recording d;
            Launch how;
            const std::string backup = d.base / "BACKUP._C_";
            if (k.kind == 'r') {
                give_to_nobody(d.c);
                ::chmod(d.archive.c_str(), 0444);
                how.as_nobody = true;
            } else if (k.kind == 'h') {
                ASSERT_EQ(::link(d.archive.c_str(), backup.c_str()), 0);
            }
            Launch create = how;
            if (k.kind == 'o') {
                create.out_file = d.archive;
                create.out_append = true;
            }
            if (stopped)
                create.file_size_limit = 20;
            fixture::Result r = launch_job(d.c, "/C", create);
            if (stopped) {
                EXPECT_EQ(r.status, 1) << why;
                EXPECT_EQ(r.err, "zornik: cannot write C:\\ZORNIK._C_: File too large\n") << why;
                fixture::Result next = launch_job(d.c, "/R", how);
                EXPECT_EQ(next.status, 1) << why;
                EXPECT_TRUE(ends_with(next.out, "\nERROR: Archive incorrect.\n")) << why;
            } else {
                EXPECT_EQ(r.status, 0) << why << ": " << r.err;
                EXPECT_EQ(status_of(d.archive).st_nlink, 1u) << why;
                EXPECT_EQ(launch_job(d.c, "/R", how).status, 0) << why;
            }
            EXPECT_TRUE(fixture::exists(d.c + "/ADDED.TXT")) << why << ": /R deleted what /C was recording";
            EXPECT_TRUE(fixture::exists(d.c + "/KEEP.TXT")) << why;
            if (k.kind == 'h') {
                EXPECT_EQ(read_file(backup), d.earlier) << why << ": the other link was written";
            }
        }
    }
}

// Where the earlier archive can be neither written over nor taken away (a
// read-only archive of nobody's in a root that only root writes), /C stops
// before its walk and says that the earlier archive is still in force; the
// archive stays as it was.
TEST(TrustedArchive, AnEarlierArchiveThatCannotGoStopsCreate)
{
    std::string why_not = without_nobody();
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
    Recording d;
    // A directory that nobody may not enter: a walk would stop there.
    make_tree(d.c, {"SECRET/"});
    ::chmod((d.c + "/SECRET").c_str(), 0700);
    ASSERT_EQ(::chown(d.archive.c_str(), NOBODY, NOGROUP), 0);
    ASSERT_EQ(::chmod(d.archive.c_str(), 0444), 0);
    Launch how;
    how.as_nobody = true;
    fixture::Result r = launch_job(d.c, "/C", how);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, BANNER + "In process ...\nERROR: Destination file did not create.\n");
    EXPECT_EQ(r.err, "zornik: cannot write C:\\ZORNIK._C_: Permission denied; the earlier archive is still in force\n");
    EXPECT_EQ(read_file(d.archive), d.earlier);
}

// The layer's side: unlinkforce takes a name away whatever the file's
// attributes and never follows it; ftrusted asks the open file, which may
// no longer be what the name held when trusted was asked.
TEST(TrustedArchive, TheLayerTakesNamesAwayAndAsksTheOpenFile)
{
    TempDir c, outside;
    make_tree(outside.path(), {"target=outside"});
    make_tree(c.path(), {"RO.TXT=ro [ro]", "DIR/", "SECOND.TXT=linked", "LINK -> " + (outside / "target")});
    ASSERT_EQ(::link((c / "SECOND.TXT").c_str(), (outside / "second").c_str()), 0);
    fixture::Session s;
    s.map('C', c.path());
    EXPECT_EQ(dos::unlinkforce("RO.TXT"), 0) << "a read-only file";
    EXPECT_EQ(dos::unlinkforce("SECOND.TXT"), 0) << "a file with a second link";
    EXPECT_EQ(dos::unlinkforce("LINK"), 0) << "a link, not what it points to";
    EXPECT_EQ(dos::unlinkforce("NONE.TXT"), 0) << "nothing there";
    int rc = dos::unlinkforce("DIR");
    int err = errno;
    EXPECT_NE(rc, 0) << "a directory is refused";
    EXPECT_EQ(err, EISDIR);
    EXPECT_EQ(list_drive(c.path()), std::vector<std::string>{"d DIR/"});
    EXPECT_EQ(read_file(outside / "target"), "outside");
    EXPECT_EQ(read_file(outside / "second"), "linked");
    EXPECT_NE(dos::access("RO.TXT", 0), 0) << "the layer's listing knows it is gone";

    make_tree(c.path(), {"A.TXT=a"});
    s.touched();
    ASSERT_EQ(dos::trusted("A.TXT"), 0);
    dos::FILE *f = dos::fopen("A.TXT", "rt");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dos::ftrusted(f), 0);
    ::chmod((c / "A.TXT").c_str(), 0646);
    rc = dos::ftrusted(f);
    err = errno;
    EXPECT_NE(rc, 0) << "the open file changed";
    EXPECT_EQ(err, dos::host::E_OTHERS_WRITABLE);
    EXPECT_EQ(dos::host::reason(err), "it is writable by others; chmod go-w " + (c / "A.TXT"));
    dos::fclose(f);
    EXPECT_NE(dos::trusted("A.TXT"), 0);
    rc = dos::trusted("DIR");
    err = errno;
    EXPECT_NE(rc, 0);
    EXPECT_EQ(err, dos::host::E_UNTRUSTED_TYPE);
}
