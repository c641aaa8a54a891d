// What the fault tests share: a drive recorded a while ago and grown since,
// for runs of /C that do not finish; a drive of listed and unlisted entries
// with a folder outside it, for jobs whose tree changes or whose store runs
// out; and the checks both call for.
#ifndef ZORNIK_TESTS_FAULTS_H
#define ZORNIK_TESTS_FAULTS_H

#include <chrono>
#include <string>
#include <vector>

#include "tree.h"

namespace fixture {

// Microseconds from since to now.
long elapsed_us(std::chrono::steady_clock::time_point since);

// The DOS path of a clean host path below the drive's root:
// "DOS/EDIT.COM" is "C:\DOS\EDIT.COM", "" the root's "C:\".
std::string dos_path(const std::string &rel);

// ---- a drive recorded a while ago ------------------------------------------
//
// Files added since, and the log of an earlier run: /C is to record the
// additions. Whatever stops it, /R and /M must not act on what it wrote, nor
// on the earlier archive once /C has begun to write over it.

inline const std::string EARLIER_LOG = "earlier log\r\n";

struct Recorded {
    std::vector<std::string> tree;   // at the time of the earlier archive
    std::vector<std::string> added;  // since then
    std::string earlier;             // that archive
    std::string full;                // what an undisturbed /C writes now
    long full_us = 0;                // and how long it takes
};

// dirs directories of files files each, recorded by the built program;
// then a few files added here and there, and more in a new directory.
Recorded recorded(int dirs, int files, int more = 0);

// Lays the drive out below root as it is now, with the earlier archive and
// EARLIER_LOG.
void lay_recorded(const std::string &root, const Recorded &d);

// /M, then /R, run by the built program on an archive that is not to be
// acted on: both stop with error 4 and delete nothing, and the earlier log
// is out of force (the header alone).
void expect_refused(const std::string &root, const std::string &why);

// ---- a drive of listed and unlisted entries --------------------------------

// Archived: these. Added after the archive was made: the UNLISTED ones.
extern const std::vector<std::string> LISTED;
extern const std::vector<std::string> UNLISTED;

// The LISTED and UNLISTED entries below root, with archive (none when it
// is empty); beside root a folder outside the drive: keep.txt and
// sub/inner.txt, each holding "outside".
struct MixedDrive {
    TempDir base;
    std::string root = base / "drive";
    std::string outside = base / "outside";
    explicit MixedDrive(const std::string &archive);
};

// The archive that /C, in-process, writes of the LISTED entries.
std::string listed_archive();

}  // namespace fixture

#endif
