// The steps that the jobs share.
#ifndef ZORNIK_OPERATIONS_JOB_H
#define ZORNIK_OPERATIONS_JOB_H

// Makes the target drive current and takes its lock; a drive that is not
// there, or that another run holds, ends the run.
void JOB_SelectDrive();
// Enters the target drive's root; a root that cannot be entered ends the run.
void JOB_Root();
// /R and /M: from the drive's root, the progress line started, the archive
// opened for reading; none ends the run with "Archive not found.".
void JOB_OpenArchive();
// /R and /M: the log ended and on the disk, the user back in the root, the
// progress line finished, the log reported, the archive and log closed.
void JOB_Finish();

// /R and /M, once the directory list is read (trust.cpp): the drive's root
// and every directory the list holds that is on the drive must be safe
// from other users (dos::trusted). The first that is not ends the run
// with refuse, and gets a warning without.
void TRUST_Drive(char refuse);
// The same of the directory that /R's walk has just entered, which may
// have been out of reach before (behind twins that went meanwhile): /R
// stops there.
void TRUST_Entered();

#endif
