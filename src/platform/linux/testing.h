// Hooks through which tests drive the Linux platform layer in-process. The
// executable never calls these; it reads its drive table from the
// environment.
#ifndef ZORNIK_PLATFORM_LINUX_TESTING_H
#define ZORNIK_PLATFORM_LINUX_TESTING_H

#include <functional>
#include <string>

namespace dos {
namespace host {

// Forgets drives, cached listings, searches, open streams and console state,
// and lets go of the drives this process locked.
// The next call configures nothing by itself: map drives with map_drive.
void reset();
// Puts hostdir behind drive letter ('A' to 'Z'); 0 makes the drive absent
// (A: and B: stay, without a medium). The start drive is C: when present,
// else A:; every drive's current directory is its root.
void map_drive(char letter, const char *hostdir);
// Reads the drive table from the environment, as the executable does.
void use_environment();
// Caps the bytes that the store may hand out; -1 lifts the cap.
void set_heap_limit(long bytes);
// Caps the number of blocks that the store may hold at once; -1 lifts it.
void set_block_limit(long count);
// The bytes of the store's blocks.
long heap_in_use();
// Called by exit after the streams are closed; a hook that throws lets a
// test go on after a fatal error.
void set_exit_hook(void (*hook)(int status));
// Console text goes to sink, as to a file that is not a terminal; 0 ends it.
void capture_console(std::string *sink);
// Drops cached listings after a test changed a tree behind the layer's back.
void forget_directories();
// Warning lines go to sink instead of standard error; 0 ends it.
void capture_warnings(std::string *sink);
// Drive letter's stablenames says 0, as for a DOS drive whose short names
// may change; reset ends it.
void set_changing_names(char letter);
// Called at the start of every drive, path, search-start and open call, so
// that a test can change a tree at any moment of a job; 0 ends it.
void set_disk_call_hook(void (*hook)());
// The layer budgets its descriptors as if the process could have n open;
// -1 takes the process's own limit again.
void set_descriptor_limit(int n);
// Listings give every entry's type (true), or none (false), as on a file
// system whose directories do not tell them.
void set_listing_types(bool given);
// How many listings a search took from those kept for a directory that
// left the cache, since the process began.
long kept_listings_served();
// How many times a deletion found its directory in place by the silence
// of the watches of its way, since the process began.
long watched_checks();
// A thread reads listings ahead of the walks (1), none does (0), or one
// does where the process may use three CPUs or more and the listings pay
// (-1, as after reset). With 1, one thread at least, and the listings
// always pay.
void set_read_ahead(int on);
// How many listings a walk took from those read ahead, since the process
// began.
long read_ahead_served();
// Waits, a second or two at most, until the threads that read ahead have
// read what they may before the walk goes on.
void read_ahead_settle();
// The bytes that kept listings may take in memory before the rest go to a
// file of their own; -1 takes the layer's own bound again.
void set_kept_budget(long bytes);
// A stream's read from the host fails, as on a failing disk, when fails
// says true for its index (the reads since this call, from 0); an empty
// function ends it.
void set_read_fault(std::function<bool(long index)> fails);
// Every commit of a stream (fcommit) asks fails with its index (the commits
// since this call, from 0) and fails as on a failing disk when it says true;
// an empty function ends it.
void set_commit_fault(std::function<bool(long index)> fails);

}  // namespace host
}  // namespace dos

#endif
