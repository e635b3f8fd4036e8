/*
 * Reads or writes a given number of bytes, carrying on after partial transfers and interrupted
 * calls. The result is the number of bytes moved, so callers must compare it with cb to notice an
 * early end or an error.
 */
#include <cerrno>
#include <unistd.h>

#include "space_internal.h"

namespace kspace {

int FullRead(int fd, void *pBuf, int cb)
{
    int total = 0;
    while (total < cb) {
        ssize_t n = read(fd, static_cast<char *>(pBuf) + total, size_t(cb - total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += int(n);
    }
    return total;
}

int FullWrite(int fd, const void *pBuf, int cb)
{
    int total = 0;
    while (total < cb) {
        ssize_t n = write(fd, static_cast<const char *>(pBuf) + total, size_t(cb - total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += int(n);
    }
    return total;
}

}  // namespace kspace
