#include "kest/plat_kernel.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "kernel_entry.h"

ssize_t KPlatKernelEntryRead(const char *szName, void *pBuf, size_t cb)
{
    const std::string path = kplat::KernelEntryPath(szName);
    if (path.empty() || pBuf == nullptr) {
        errno = EINVAL;
        return -1;
    }
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t got = 0;
    while (got < cb) {
        ssize_t n = read(fd, static_cast<char *>(pBuf) + got, cb - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            close(fd);
            errno = err;
            return -1;
        }
        if (n == 0)
            break;
        got += size_t(n);
    }
    close(fd);
    return ssize_t(got);
}
