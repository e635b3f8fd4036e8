/*
 * Writes a value to a kernel entry: on the appliance to the entry itself, elsewhere by appending
 * it to the entry's log, unless a fail control for that name stops it.
 */
#include "kest/plat_kernel.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel_entry.h"
#include "plat_sim.h"

ssize_t KPlatKernelEntryWrite(const char *szName, const void *pBuf, size_t cb)
{
    const std::string path = kplat::KernelEntryPath(szName);
    if (path.empty() || pBuf == nullptr) {
        errno = EINVAL;
        return -1;
    }
#ifdef KEST_APPLIANCE
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n;
    // Repeats only a write interrupted before it moved anything; a short count is returned as it
    // is.
    do {
        n = write(fd, pBuf, cb);
    } while (n < 0 && errno == EINTR);
    int err = errno;
    close(fd);
    errno = err;
    return n;
#else
    const std::string name = std::string("kernel/") + szName;
    if (std::optional<std::string> fail = kplat::ReadControl((name + ".fail").c_str())) {
        // For example, "open 13" fails the call with errno 13, while a text starting with "write"
        // returns 0 and logs nothing.
        if (fail->compare(0, 5, "open ") == 0) {
            errno = atoi(fail->c_str() + 5);
            return -1;
        }
        if (fail->compare(0, 5, "write") == 0)
            return 0;
    }
    mkdir(KPLAT_DIR, 0755);
    mkdir(KPLAT_DIR "/kernel", 0755);
    kplat::AppendControl((name + ".writes").c_str(), std::string(static_cast<const char *>(pBuf), cb));
    return ssize_t(cb);
#endif
}
