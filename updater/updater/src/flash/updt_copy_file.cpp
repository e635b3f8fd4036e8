/*
 * Copies a source file to a flash device chunk by chunk and checks that the source gave enough
 * bytes. UPDTCopyFile validates its arguments and hands over to FlashCopyToDevice with progress
 * counting on; ReadFull fills each chunk for that loop. Nothing here erases or unlocks, so the
 * caller has to do both first, as WritePartition does. Failures return -1 with a KLIB_ERR code
 * set.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <syslog.h>

#include "kest/err.h"
#include "updt_flash_internal.h"
#include "updt_internal.h"

static constexpr const char *kCopyOp = "UPDTCopyFile";

// Gathers up to cb bytes over repeated reads, so a count below cb means the data ended there. An
// error returns -1 and drops the bytes already read. fMtd selects KPlatMtdRead for a flash device
// descriptor instead of plain read.
ssize_t ReadFull(int fd, void *pBuf, size_t cb, bool fMtd)
{
    size_t got = 0;
    while (got < cb) {
        char *at = static_cast<char *>(pBuf) + got;
        ssize_t n = fMtd ? KPlatMtdRead(fd, at, cb - got) : read(fd, at, cb - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += size_t(n);
    }
    return ssize_t(got);
}

int FlashCopyToDevice(const char *szSrc, const char *szDev, int64_t llLen, int cbChunk, bool fProgress)
{
    PlainFd src(UPDTOpenRegular(szSrc));
    if (src.get() < 0) {
        // errno is saved first because syslog may change it before the message arguments are used
        // again.
        int err = errno;
        syslog(LOG_ERR, "%s:%d(%s) open [%s] error: (%d) %s.", KLIB_SRC, __LINE__, kCopyOp, szSrc, err, strerror(err));
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    MtdFd dev(KPlatMtdOpen(szDev, O_WRONLY));
    if (dev.get() < 0) {
        int err = errno;
        syslog(LOG_ERR, "%s:%d(%s) open [%s] error: (%d) %s.", KLIB_SRC, __LINE__, kCopyOp, szDev, err, strerror(err));
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    std::unique_ptr<char[]> buf(new (std::nothrow) char[size_t(cbChunk)]);
    if (!buf) {
        syslog(LOG_ERR, "%s:%d(%s) malloc [%zd] fail: (%d) %s.", KLIB_SRC, __LINE__, kCopyOp, ssize_t(cbChunk), ENOMEM,
               strerror(ENOMEM));
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    int64_t total = 0;
    for (;;) {
        ssize_t n = ReadFull(src.get(), buf.get(), size_t(cbChunk), false);
        if (n < 0) {
            int err = errno;
            syslog(LOG_ERR, "%s:%d(%s) read file [%s] error: (%d) %s.", KLIB_SRC, __LINE__, kCopyOp, szSrc, err,
                   strerror(err));
            KLIB_ERR(ERR_READ_FAILED);
            return -1;
        }
        // ReadFull comes up short just at the end of the source, so with a 65536 byte chunk a
        // 150000 byte file is written as 65536, 65536 and 18928.
        if (n == 0)
            break;
        // A short write sets no errno; clearing it keeps an older error out of the log line.
        errno = 0;
        if (KPlatMtdWrite(dev.get(), buf.get(), size_t(n)) != n) {
            int err = errno;
            syslog(LOG_ERR, "%s:%d(%s) write file [%s] error: (%d) %s.", KLIB_SRC, __LINE__, kCopyOp, szDev, err,
                   strerror(err));
            KLIB_ERR(ERR_WRITE_FAILED);
            return -1;
        }
        total += n;
        if (fProgress)
            FlashProgressAdd(n);
    }
    // A longer source is logged and still accepted.
    if (total != llLen) {
        syslog(LOG_ERR, "%s:%d(%s) read file [%s] only %lld bytes, %lld bytes needed: (%d) %s.", KLIB_SRC, __LINE__,
               kCopyOp, szSrc, (long long)total, (long long)llLen, errno, strerror(errno));
        // The FIS entry will claim llLen bytes: fewer would boot garbage.
        if (total < llLen) {
            KLIB_ERR(ERR_READ_FAILED);
            return -1;
        }
    }
    return 0;
}

int UPDTCopyFile(const char *szSrc, const char *szDev, int64_t llLen, int cbChunk)
{
    if (szSrc == nullptr || szDev == nullptr || llLen <= 0 || cbChunk <= 0) {
        syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return FlashCopyToDevice(szSrc, szDev, llLen, cbChunk, true);
}
