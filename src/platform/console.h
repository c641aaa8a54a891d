// Text console: formatted output to standard output and the cursor, the
// failure line on standard error, and the files these two write to.
// Output to a terminal shows at once; the cursor calls act on a terminal only
// and never write into redirected output.
#ifndef ZORNIK_PLATFORM_CONSOLE_H
#define ZORNIK_PLATFORM_CONSOLE_H

namespace dos {

// Formats understood by every platform, which one formatter serves (fprintf
// too): %s, %c, %d, %ld, %u, %lu, %x, %lx and %%, with no flags, widths or
// precisions; any other directive is written out as it stands.
int printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// 0 hides the cursor, 2 brings back the normal underline cursor.
void _setcursortype(int type);

// Cursor column and row, counted from 1.
int wherex();
int wherey();
// A position outside the screen is ignored.
void gotoxy(int x, int y);

// One line on standard error, "zornik: cannot ACTION PATH: REASON", written
// just before a fatal error's message, which it does not replace. With
// reason 0 the reason is that of the last call of this layer that failed
// (calls that succeed keep it; a stream that failed gives its failure's
// reason again through fflush and ferror). Where standard error shows on
// the same screen or file as standard output, the line starts on a line of
// its own and the message that follows ends it.
void failure(const char *action, const char *path, const char *reason);
// The same line for a failure that the run goes on after: it ends its own
// line. host, when not 0, is the entry's host path, which the line shows
// beside the DOS path where the platform has host paths ("" for none; 0:
// the platform finds it from path where it can). 1 when it showed among
// standard output's texts, which then go on on a line of their own; else 0.
int warning(const char *action, const char *path, const char *host, const char *reason);
// One line "zornik: TEXT" on standard error, as failure writes its line,
// just before a fatal error's message.
void failuretext(const char *text);

// Standard output and standard error as files of a drive. isoutput: 1 or 2
// when path names the very file that standard output or standard error
// writes to, else 0. outputondrive: 1 or 2 when standard output or standard
// error writes to a file on drive (0 = A:) that this platform cannot name,
// so that isoutput cannot tell it; else 0.
int isoutput(const char *path);
int outputondrive(int drive);

// The run's trace for the host's administrator, where the platform keeps
// one: the log's line of an entry (its prefix and DOS path) beside the
// entry's host path; host 0 takes the path that the DOS path would name
// now.
void hostlog(const char *prefix, const char *path, const char *host);

// Ends the run as Ctrl-C ends it when Ctrl-C or Ctrl-Break waits at the
// keyboard. Where the system tells the program of Ctrl-C by itself, it
// does nothing.
void pollbreak();

}  // namespace dos

#endif
