// Why a letter of the command line is no drive of this run. The command
// line offers, as DOS does, one letter for each drive there is from C: on,
// so a letter past a gap (E: with C: and E: mapped) is out of reach, and
// the usage text alone would not say why.
#include <string>

#include "platform/disk.h"
#include "platform/linux/host.h"

namespace dos {

int nodrive(int letter, int offered)
{
    host::ensure();
    int n = letter - 'A';
    if (n < 0 || n >= 26)
        return 0;
    bool mapped = host::drive_at(n).medium;
    if (n >= 2 && mapped && n - 2 < offered)
        return 0;
    std::string list;
    int gap = -1;  // the first letter from C: on without a folder
    for (int m = 2; m < 26; m++) {
        if (host::drive_at(m).medium)
            list += (list.empty() ? "" : ", ") + std::string(1, (char)('A' + m)) + ":";
        else if (gap < 0)
            gap = m;
    }
    auto name = [](int m) { return std::string(1, (char)('A' + m)) + ":"; };
    auto var = [](int m) { return std::string("ZORNIK_DRIVE_") + (char)('A' + m); };
    std::string line = "drive " + name(n);
    if (n < 2)
        line += " cannot be named: the command line names C: and the letters after it";
    else if (!mapped)
        line += " is not mapped (" + var(n) + ")";
    else if (gap >= 2 && gap < n)
        line += " is out of reach: the command line offers one letter for each mapped drive, "
                "from C: on, and " +
                name(gap) + " is not mapped (" + var(gap) + ")";
    else
        line += " is out of reach: the command line offers " + std::to_string(offered) +
                " letters from C: on";
    host::warn(line + "; mapped: " + (list.empty() ? std::string("none") : list));
    return 1;
}

}  // namespace dos
