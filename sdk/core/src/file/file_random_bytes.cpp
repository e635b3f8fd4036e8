#include "kestcore/random.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace kfile {

bool RandomBytes(void *p, size_t cb)
{
    unsigned char *out = static_cast<unsigned char *>(p);
    if (getrandom(out, cb, GRND_NONBLOCK) == ssize_t(cb)) return true;
    // Kernels before 3.17 lack the call, and early in boot its pool may not
    // be ready: the device answers either way.
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    size_t got = 0;
    ssize_t n = 0;
    while (got < cb && ((n = read(fd, out + got, cb - got)) > 0 || (n < 0 && errno == EINTR)))
        if (n > 0) got += size_t(n);
    const int e = n == 0 ? EIO : errno;
    close(fd);
    errno = e;
    return got == cb;
}

} // namespace kfile
