/*
 * Checks that a flash device begins with the bytes of a source file, by reading both in equal
 * chunks and comparing them. UPDTVerifyFile validates its arguments and reports progress;
 * FlashVerifyDevice does the work and is also called directly by the restore code, without
 * progress.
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

static constexpr const char *kVerifyOp = "UPDTVerifyFile";

// Expects valid pointers and a positive cbChunk, which it does not check itself. The source's end,
// not llLen, stops the loop; llLen is compared with the total afterwards.
int FlashVerifyDevice(const char *szSrc, const char *szDev, int64_t llLen, int cbChunk, bool fProgress)
{
    PlainFd src(UPDTOpenRegular(szSrc));
    if (src.get() < 0) {
        int err = errno;
        syslog(LOG_ERR, "%s:%d(%s) open [%s] error: (%d) %s.", KLIB_SRC, __LINE__, kVerifyOp, szSrc, err, strerror(err));
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    MtdFd dev(KPlatMtdOpen(szDev, O_RDONLY));
    if (dev.get() < 0) {
        int err = errno;
        syslog(LOG_ERR, "%s:%d(%s) open [%s] error: (%d) %s.", KLIB_SRC, __LINE__, kVerifyOp, szDev, err, strerror(err));
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    std::unique_ptr<char[]> image(new (std::nothrow) char[size_t(cbChunk)]);
    std::unique_ptr<char[]> flash(new (std::nothrow) char[size_t(cbChunk)]);
    if (!image || !flash) {
        syslog(LOG_ERR, "%s:%d(%s) malloc [%zd] fail: (%d) %s.", KLIB_SRC, __LINE__, kVerifyOp, ssize_t(cbChunk), ENOMEM,
               strerror(ENOMEM));
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    int64_t total = 0;
    for (;;) {
        // The last chunk may be short; n then sets how much is read from the device, so flash
        // beyond the image is not compared.
        ssize_t n = ReadFull(src.get(), image.get(), size_t(cbChunk), false);
        if (n < 0) {
            int err = errno;
            syslog(LOG_ERR, "%s:%d(%s) read file [%s] error: (%d) %s.", KLIB_SRC, __LINE__, kVerifyOp, szSrc, err,
                   strerror(err));
            KLIB_ERR(ERR_READ_FAILED);
            return -1;
        }
        if (n == 0)
            break;
        // A short read need not set errno, so clearing it keeps an older error out of the log
        // line.
        errno = 0;
        if (ReadFull(dev.get(), flash.get(), size_t(n), true) != n) {
            int err = errno;
            syslog(LOG_ERR, "%s:%d(%s) read file [%s] error: (%d) %s.", KLIB_SRC, __LINE__, kVerifyOp, szDev, err,
                   strerror(err));
            KLIB_ERR(ERR_READ_FAILED);
            return -1;
        }
        if (memcmp(image.get(), flash.get(), size_t(n)) != 0) {
            syslog(LOG_ERR, "%s:%d(%s) compare file [%s] vs [%s] error at offset 0x%lld", KLIB_SRC, __LINE__, kVerifyOp,
                   szSrc, szDev, (long long)total);
            KLIB_ERR(ERR_IO);
            return -1;
        }
        total += n;
        if (fProgress)
            FlashProgressAdd(n);
    }
    // A source shorter than llLen fails even though its bytes matched; a longer one is logged and
    // still returns 0.
    if (total != llLen) {
        syslog(LOG_ERR, "%s:%d(%s) read file [%s] only %lld bytes, %lld bytes needed: (%d) %s.", KLIB_SRC, __LINE__,
               kVerifyOp, szSrc, (long long)total, (long long)llLen, errno, strerror(errno));
        if (total < llLen) {
            KLIB_ERR(ERR_READ_FAILED);
            return -1;
        }
    }
    return 0;
}

// Refuses a zero length, so an empty image cannot count as verified through this entry point.
int UPDTVerifyFile(const char *szSrc, const char *szDev, int64_t llLen, int cbChunk)
{
    if (szSrc == nullptr || szDev == nullptr || llLen <= 0 || cbChunk <= 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return FlashVerifyDevice(szSrc, szDev, llLen, cbChunk, true);
}
