/*
 * Reads a kernel entry from its start, up to cb bytes, and returns the length without adding a
 * terminator. Off the appliance, an entry that has no file of its own is answered from the log
 * that the entry write appends to.
 */
#include "kest/plat_kernel.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "kernel_entry.h"
#include "plat_sim.h"

#ifndef KEST_APPLIANCE
namespace {

// An entry that has only been written (a counter such as the install flag)
// reads as its count: the "1" writes less the "0" writes, never below 0.
ssize_t CountRead(const char *szName, char *pBuf, size_t cb)
{
    std::optional<std::string> writes = kplat::ReadControl((std::string("kernel/") + szName + ".writes").c_str());
    if (!writes) {
        errno = ENOENT;
        return -1;
    }
    long count = 0;
    for (size_t pos = 0; pos < writes->size();) {
        size_t end = writes->find('\n', pos);
        if (end == std::string::npos)
            end = writes->size();
        const std::string line = writes->substr(pos, end - pos);
        count += line == "1" ? 1 : line == "0" && count > 0 ? -1 : 0;
        pos = end + 1;
    }
    const std::string text = std::to_string(count) + "\n";
    const size_t n = text.size() < cb ? text.size() : cb;
    memcpy(pBuf, text.data(), n);
    return ssize_t(n);
}

}  // namespace
#endif

ssize_t KPlatKernelEntryRead(const char *szName, void *pBuf, size_t cb)
{
    const std::string path = kplat::KernelEntryPath(szName);
    if (path.empty() || pBuf == nullptr) {
        errno = EINVAL;
        return -1;
    }
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
#ifndef KEST_APPLIANCE
    // Only a missing file falls back to the log; other open errors go to the caller.
    if (fd < 0 && errno == ENOENT)
        return CountRead(szName, static_cast<char *>(pBuf), cb);
#endif
    if (fd < 0)
        return -1;
    size_t got = 0;
    // A read may return less than asked, so it repeats until the buffer is full or the entry ends.
    while (got < cb) {
        ssize_t n = read(fd, static_cast<char *>(pBuf) + got, cb - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // close may change errno, so the read's error is kept across it.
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
