// Buffered file streams. Text mode ("t" in the mode) stores every line feed
// as 0x0D 0x0A, drops 0x0D on reading and takes 0x1A as the end of the file;
// positions are byte offsets of the file as stored. Every stream still open
// is flushed and closed when the process ends.
#ifndef ZORNIK_PLATFORM_STREAM_H
#define ZORNIK_PLATFORM_STREAM_H

namespace dos {

struct FILE;

const int END_OF_FILE = -1;
const int FROM_START = 0;

// Modes: "rt", "wt" ("r" or "w", optionally "t" or "b"), and "r+" (with
// "t" or "b"), which opens an existing file to write over it from its start
// without emptying it; such a stream only writes. A file that "w" creates
// or empties is left writable by its owner only, whatever the user's file
// mask; where its name holds anything but a regular file of the user that
// runs the program (a link, a FIFO, another user's file), that name goes
// and a new file takes it. A directory there fails the open.
FILE *fopen(const char *path, const char *mode);
int fclose(FILE *stream);
// The file that stream has open, as trusted asks of a path: another file
// may have taken the name between that question and the opening.
int ftrusted(FILE *stream);
int fflush(FILE *stream);
// Flushes a stream that writes and has the system put the file on the disk,
// so that what was written survives a crash or a power cut.
int fcommit(FILE *stream);

int fgetc(FILE *stream);
// Reads what fgetc would give, one call after another, up to the next "\n"
// or END_OF_FILE: keeps the first room of those bytes at out (the "\n"
// not among them), drops the rest, and gives how many it kept; *last is
// what ended them, '\n' or END_OF_FILE.
int fgetline(FILE *stream, char *out, int room, int *last);
int fputc(int c, FILE *stream);
int fprintf(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));

int feof(FILE *stream);
// Nonzero once a read or write of the stream has failed.
int ferror(FILE *stream);

// Clears the end-of-file and error indicators; a stream that writes drops
// what it held and not yet wrote, and may be put where to write again.
void clearerr(FILE *stream);
// Nonzero when stream's failure (for 0: that of the last fopen that failed)
// was the disk having no room left.
int fnospace(FILE *stream);

long ftell(FILE *stream);
int fseek(FILE *stream, long offset, int whence);
// Back to the start; clears the end-of-file and error indicators.
void rewind(FILE *stream);

}  // namespace dos

#endif
