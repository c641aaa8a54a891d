// The raw seam under the buffered streams (stream.cpp), for the platform
// layers only: whole files opened by DOS path, read, written, placed and
// put on the disk, one implementation per platform. Reasons are the
// platform's own codes (errno values on Linux, DOS error codes on DOS),
// which its failure line tells in words.
#ifndef ZORNIK_PLATFORM_RAW_H
#define ZORNIK_PLATFORM_RAW_H

namespace dos {
namespace raw {

enum Access {
    READ,        // an existing file, to read
    WRITE_NEW,   // created, or emptied, to write
    WRITE_OVER,  // an existing file, to write over from its start
};

// A handle (0 or more), or -1 with the reason in error(); what opening
// asks of a path (which files a platform refuses to write) is the
// platform's.
int open(const char *path, Access access);
// Up to size bytes at the handle's position: how many, 0 at the end of the
// file, -1 for a failure.
int read(int handle, void *buffer, unsigned size);
// All size bytes, or false; a write that the disk takes only in part fails
// with a reason that no_room tells.
bool write(int handle, const void *data, unsigned size);
// To offset from the start of the file.
bool seek(int handle, long offset);
// Puts what was written on the disk, where the system can be asked to.
bool commit(int handle);
bool close(int handle);
// 0 when the file that handle has open is one the run may trust as its
// own archive, else -1 with the reason in error().
int trusted(int handle);

// The reason of the last failure of the platform layer; set_error makes it
// reason, as a failure line will read it.
int error();
void set_error(int reason);
// Whether reason is the disk having no room left.
bool no_room(int reason);
// Reasons of the streams' own: a stream used against its mode, and no
// stream left to open.
extern const int WRONG_WAY;
extern const int TOO_MANY;

// A stretch that changes a stream's buffer: where a stopping signal's
// handler writes the buffers out, the signal waits for release.
void hold();
void release();

}  // namespace raw

// What the streams give the platform's process end.
namespace streams {

// Flushes and closes every stream still open.
void close_all();
// Whether no stream is open.
bool none_open();
// From a signal handler, once no stretch holds: writes what every stream
// holds and does nothing more.
void emergency_flush();

}  // namespace streams
}  // namespace dos

#endif
