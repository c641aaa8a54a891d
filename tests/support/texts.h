// The program's own texts as the tests compare them: what the console
// shows (banner, spinner, the cursor's escapes on a terminal) and the lines
// of the archive and the log.
#ifndef ZORNIK_TESTS_TEXTS_H
#define ZORNIK_TESTS_TEXTS_H

#include <string>
#include <vector>

namespace fixture {

// The bytes zornik prints before its job: an empty line and two banner lines.
inline const std::string BANNER =
    "\nZORNIK v1.00  Hard-disk contents guard\nArchive, maintenance and missed-files report\n";

// The DOS usage text, after the banner.
inline const std::string USAGE = "\n"
                                 "Usage: ZORNIK.EXE  drive: /C|R|M|?\n"
                                 "\n"
                                 "             drive:   Logical drive\n"
                                 "             /C       Create archive\n"
                                 "             /R       Maintenance\n"
                                 "             /R /N    What maintenance would delete\n"
                                 "             /M       Which files were missed ?\n"
                                 "             /?       This help\n"
                                 "\n";

// On a terminal only: the cursor hidden at the start of a run, shown at its end.
inline const std::string HIDE = "\033[?25l";
inline const std::string SHOW = "\033[?25h";

// The spinner's first steps, each one after move: "<|></>...".
inline std::string spin_after(const std::string &move, int steps)
{
    static const char turn[] = "|/-\\";
    std::string s;
    for (int i = 0; i < steps; i++)
        s += move + "<" + turn[i % 4] + ">";
    return s;
}

// The spinner's steps as redirected output shows them.
inline std::string spin(int steps)
{
    return spin_after("", steps);
}

// As a terminal receives them: each step goes back to column 12 first, in
// the same write.
inline std::string spin_on_terminal(int steps)
{
    return spin_after("\033[12G", steps);
}

// Redirected output of a job that ended well after steps spinner steps,
// having written file ("C:\ZORNIK._C_" or "C:\ZORNIK.LOG").
inline std::string finished(int steps, const std::string &file)
{
    return BANNER + "In process ..." + spin(steps) + " OK\nFile " + file + " created\n";
}

// A section's marker line.
inline const std::string MARK = "\xF9_DIR_\xF9";
// What stands in the first marker line's place until /C has written all.
inline const std::string DRAFT = "\xF9_NEW_\xF9";

// The log's header and the beginnings of its entries.
inline const std::string HEADER = "\r\n[ZORNIK.LOG v1.00]\r\n";
inline const std::string FILE_GONE = "  File deleted.......:  ";
inline const std::string DIR_GONE = "  Directory deleted..:  ";
inline const std::string MISS_DIR = "  Miss (directory)...:  ";
inline const std::string MISS_FILE = "  Miss (file)........:  ";

// The paths that a log's deletion lines name, in the log's order; a line
// without its line end (cut off by a kill) is not one.
inline std::vector<std::string> deletions_logged(const std::string &log)
{
    std::vector<std::string> out;
    std::string::size_type at = 0, end;
    while ((end = log.find("\r\n", at)) != std::string::npos) {
        std::string line = log.substr(at, end - at);
        for (const std::string *p : {&FILE_GONE, &DIR_GONE})
            if (line.compare(0, p->size(), *p) == 0)
                out.push_back(line.substr(p->size()));
        at = end + 2;
    }
    return out;
}

}  // namespace fixture

#endif
