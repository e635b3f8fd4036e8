/*
 * Copies up to size bytes from one open descriptor to another in blocks of at most 1 MiB, going on
 * from wherever both offsets stand. Each round asks the cancel callback, reads a block, passes it
 * to copyWriteAll and then reports progress. A cancel or failure sets the error record and returns
 * -1; what was already written stays in the target.
 */
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <syslog.h>
#include <unistd.h>

#include "kest/copy.h"
#include "kest/err.h"

int KESTCopyFileFd(int srcFd, int dstFd, uint64_t size, void (*pfnProgress)(uint64_t, uint64_t),
                   int (*pfnCancel)(void))
{
    if (!KLIB_ARG_OK(srcFd >= 0) || !KLIB_ARG_OK(dstFd >= 0)) {
        return -1;
    }
    constexpr size_t kBlock = 0x100000;
    // On the heap: 1 MiB on the stack is too much for small thread stacks.
    std::unique_ptr<char[]> buf(new (std::nothrow) char[kBlock]);
    if (!buf) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    uint64_t done = 0;
    while (done < size) {
        if (pfnCancel != nullptr && pfnCancel() != 0) {
            KLIB_ERR(ERR_CANCELLED);
            return -1;
        }
        // The last block is cut to what is left: a size of 0x180000 asks for 0x100000 bytes, then
        // 0x80000.
        const size_t want = size - done < kBlock ? static_cast<size_t>(size - done) : kBlock;
        ssize_t n = read(srcFd, buf.get(), want);
        if (n < 0 && errno == EINTR) continue;
        // Input that ends before size bytes is a success: the target is just shorter.
        if (n == 0) return 0;
        if (n < 0) {
            int e = errno;
            if (e == EBADF || e == EIO) {
                KLIB_ERR(ERR_NO_DEVICE);
            } else if (e == EFAULT) {
                KLIB_ERR(ERR_ACCESS_DENIED);
            } else {
                syslog(LOG_ERR, "%s:%d Unable to readfile, errno=%d(%s)", KLIB_SRC, __LINE__, e, strerror(e));
                KLIB_ERR(ERR_UNKNOWN);
            }
            return -1;
        }
        // n is at most 0x100000, so it fits the int that copyWriteAll takes.
        if (copyWriteAll(dstFd, buf.get(), static_cast<int>(n)) != n) {
            int e = errno;
            if (e == EFAULT) {
                KLIB_ERR(ERR_ACCESS_DENIED);
            } else if (e == EIO || e == EBADF) {
                KLIB_ERR(ERR_NO_DEVICE);
            } else if (e == ENOSPC) {
                KLIB_ERR(ERR_NO_SPACE);
            } else if (e == EDQUOT) {
                KLIB_ERR(ERR_QUOTA_EXCEEDED);
            } else {
                syslog(LOG_ERR, "%s:%d Unable to writefile, errno=%d(%s)", KLIB_SRC, __LINE__, e, strerror(e));
                KLIB_ERR(ERR_UNKNOWN);
            }
            return -1;
        }
        done += static_cast<uint64_t>(n);
        // The callback gets this block's bytes first, then the running total.
        if (pfnProgress != nullptr) pfnProgress(static_cast<uint64_t>(n), done);
    }
    return 0;
}
