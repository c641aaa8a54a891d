// Full writes: every write of the layer that must put all its bytes out
// goes through here, under the policy that host.h states beside it.
#include <unistd.h>

#include <cerrno>

#include "platform/linux/host.h"

namespace dos {
namespace host {

bool write_all(int fd, const void *data, size_t size, Waiting waiting)
{
    const char *at = (const char *)data;
    while (size > 0) {
        if (waiting == UNTIL_STOPPED && signal_pending()) {
            errno = EINTR;
            return false;
        }
        ssize_t w = ::write(fd, at, size);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (w == 0)
                errno = ENOSPC;  // nothing written, nothing refused: no room
            return false;
        }
        at += w;
        size -= (size_t)w;
    }
    return true;
}

}  // namespace host
}  // namespace dos
