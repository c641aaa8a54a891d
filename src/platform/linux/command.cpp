// The command line as a Linux administrator types it. The DOS command line
// searches every argument for a drive and an option anywhere inside it, so
// that a host path such as /tmp/cache holds "/C" and would record the
// junk: here such an argument is refused before anything runs. The host's
// own options (--help, -h, --version, --names) are answered here too; /?
// keeps the DOS usage text.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/linux/host.h"
#include "platform/linux/hostlog.h"
#include "platform/system.h"

#ifndef ZORNIK_VERSION
#define ZORNIK_VERSION "1.00"
#endif
#ifndef ZORNIK_BUILD
#define ZORNIK_BUILD "unknown"
#endif

namespace dos {

namespace host {
int names_list(int argc, char *argv[]);
}

namespace {

const char HELP[] = "Usage: zornik DRIVE: /C | /R | /R /N | /M\n"
                    "       zornik --names DIR\n"
                    "       zornik --help | --version\n"
                    "\n"
                    "Guards the contents of one drive. On Linux a drive is a folder: C: is the\n"
                    "working directory unless ZORNIK_DRIVE_C names another, and ZORNIK_DRIVE_D\n"
                    "to ZORNIK_DRIVE_Z map more letters, without a gap after C:.\n"
                    "\n"
                    "  /C           record every directory path and file name of the drive in\n"
                    "               the archive DRIVE:\\ZORNIK._X_ (X its letter)\n"
                    "  /R           delete every file and directory that the archive does not\n"
                    "               list; log each deletion in DRIVE:\\ZORNIK.LOG\n"
                    "  /R /N        show what /R would delete, with host paths; change nothing\n"
                    "  /M           log in DRIVE:\\ZORNIK.LOG each archived directory and file\n"
                    "               that has gone missing\n"
                    "  /?           the DOS usage text\n"
                    "  --names DIR  list the entries of DIR by the DOS names that archives and\n"
                    "               logs give them, each beside its host name\n"
                    "  --help, -h   this text\n"
                    "  --version    the version and the build\n"
                    "\n"
                    "ZORNIK_HOSTLOG=FILE appends to FILE each run's start, every line of its\n"
                    "log followed by a tab and the entry's host path, and its end.\n"
                    "\n"
                    "Exit status: 0 done; 1 an error (the line on standard error says what\n"
                    "failed); 2 a command line that names no job, no mapped drive, or a host\n"
                    "path; 3 the drive is in use by another run: try again later.\n"
                    "\n"
                    "Example: ZORNIK_DRIVE_C=/srv/lab zornik C: /C once, then every day\n"
                    "systemctl enable --now zornik@$(systemd-escape --path /srv/lab).timer\n"
                    "(or zornik C: /R from cron). See zornik(1).\n";

// Upper-cased a to z, as the command line reads its arguments.
std::string upper(const char *arg)
{
    std::string s = arg;
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
    return s;
}

bool holds_option(const std::string &up)
{
    for (const char *o : {"/C", "/R", "/M", "/N", "/?"})
        if (up.find(o) != std::string::npos)
            return true;
    return false;
}

// Made only of the command line's own pieces, glued in any order: drives
// (a letter and a colon) and options (a slash and C, R, M, N or ?), where
// one letter may serve both ("/C:").
bool own_form(const std::string &up)
{
    if (up.empty())
        return false;
    for (size_t i = 0; i < up.size(); i++) {
        char c = up[i];
        char before = i > 0 ? up[i - 1] : 0;
        char after = i + 1 < up.size() ? up[i + 1] : 0;
        if (c == '/') {
            if (after == 0 || std::string("CRMN?").find(after) == std::string::npos)
                return false;
        } else if (c >= 'A' && c <= 'Z') {
            if (before != '/' && after != ':')
                return false;
        } else if (c == ':') {
            if (!(before >= 'A' && before <= 'Z'))
                return false;
        } else if (c != '?' || before != '/') {
            return false;
        }
    }
    return true;
}

// An argument that holds an option only because it is a host path: it
// names an entry that exists, or it has a second slash, a tilde or a dot,
// which none of the command line's own forms has.
bool host_path(const char *arg)
{
    std::string up = upper(arg);
    if (!holds_option(up) || own_form(up))
        return false;
    struct stat st;
    if (::lstat(arg, &st) == 0)
        return true;
    size_t slash = up.find('/');
    return up.find('/', slash + 1) != std::string::npos || up.find('~') != std::string::npos ||
           up.find('.') != std::string::npos;
}

void say(const std::string &text)
{
    dos::printf("%s", text.c_str());
}

}  // namespace

int hostcommand(int argc, char *argv[])
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            say(HELP);
            return 0;
        }
        if (a == "--version") {
            say("zornik " ZORNIK_VERSION "\nbuild: " ZORNIK_BUILD "\n");
            return 0;
        }
    }
    if (argc >= 2 && std::string(argv[1]) == "--names")
        return host::names_list(argc, argv);
    if (!host::hostlog_start(argc, argv))
        return 1;
    // The arguments that the command line reads: up to the first that
    // holds "/?".
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--names") {
            host::warn("--names comes first: zornik --names DIR");
            return 2;
        }
        if (a.compare(0, 2, "--") == 0) {
            host::warn("unknown option '" + host::printable(a) + "'; see zornik --help");
            return 2;
        }
        if (host_path(argv[i])) {
            host::warn("'" + host::printable(a) + "' is neither a drive nor an option");
            return 2;
        }
        if (upper(argv[i]).find("/?") != std::string::npos)
            break;
    }
    return -1;
}

}  // namespace dos
