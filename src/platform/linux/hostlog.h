// The host log: the run's trace for the administrator, a file named by
// ZORNIK_HOSTLOG that each run appends to. It keeps what ZORNIK.LOG cannot:
// the host path beside each entry's DOS path, and when the run started,
// with what command, and how it ended.
#ifndef ZORNIK_PLATFORM_LINUX_HOSTLOG_H
#define ZORNIK_PLATFORM_LINUX_HOSTLOG_H

#include <string>

namespace dos {
namespace host {

// Opens the file that ZORNIK_HOSTLOG names, when it is set, and writes the
// run's first line: the time and the command. False, after a line on
// standard error, when it cannot be opened.
bool hostlog_start(int argc, char *argv[]);
// True while a host log is open: the entries' host paths are wanted.
bool hostlog_wanted();
// The host log's descriptor, -1 when there is none: the run's own file,
// which no job deletes or writes through.
int hostlog_fd();
// The run's last line: the time and the exit status, or with signal the
// signal that stops it. Safe in a signal handler; only once.
void hostlog_end(int status, int signal);
// The text of a command line for the first line: each argument printable,
// quoted where it holds a space or nothing.
std::string hostlog_command(int argc, char *argv[]);

// This platform's reason for a file refused as the host log.
const int E_HOSTLOG = 0x5A20;

}  // namespace host
}  // namespace dos

#endif
