// Whole reads at a file offset and whole writes at the current position,
// retried on EINTR and short transfers, for the working-file code.
#pragma once
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <unistd.h>

namespace eaio {

// Bytes read before the end of file or an error (errno tells which: 0 at the end).
inline size_t PreadFull(int fd, void *buf, size_t len, uint64_t off)
{
    size_t done = 0;
    errno = 0;
    while (done < len) {
        ssize_t n = pread(fd, static_cast<char *>(buf) + done, len - done, static_cast<off_t>(off + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = 0;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

// True when all len bytes went to the current position.
inline bool WriteFull(int fd, const void *buf, size_t len)
{
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, static_cast<const char *>(buf) + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace eaio
