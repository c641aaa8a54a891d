// zornik --names DIR: the entries of a host directory by the DOS names
// that archives and logs give them, each beside its host name, in the
// order of a search (DOS name, then host name). One listing of DIR, no
// drive and no archive: any folder, inside a drive or not.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/linux/host.h"

namespace dos {
namespace host {

// The exit status: 0, 2 for a command line without one directory or a
// path that is not a directory that can be read, 1 when its listing fails.
int names_list(int argc, char *argv[])
{
    if (argc != 3) {
        warn("usage: zornik --names DIR");
        return 2;
    }
    const std::string dir = argv[2];
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (d == nullptr) {
        int e = errno;
        if (fd >= 0)
            ::close(fd);
        warn("cannot list " + printable(dir) + ": " + reason(e));
        return 2;
    }
    std::vector<std::pair<std::string, std::string>> names;  // DOS name, host name
    for (;;) {
        errno = 0;
        struct dirent *de = ::readdir(d);
        if (de == nullptr)
            break;
        std::string n = de->d_name;
        if (n != "." && n != "..")
            names.emplace_back(dos_name(n), n);
    }
    int e = errno;
    ::closedir(d);
    if (e != 0) {
        warn("cannot list " + printable(dir) + ": " + reason(e));
        return 1;
    }
    std::sort(names.begin(), names.end());
    for (const auto &n : names) {
        // The console's formats have no widths: the column is padded here.
        std::string padded = n.first;
        padded.resize(std::max<size_t>(padded.size(), 12), ' ');
        dos::printf("%s  %s\n", padded.c_str(), printable(n.second).c_str());
    }
    return 0;
}

}  // namespace host
}  // namespace dos
