/*
 * Tells whether a flashcache exists for a device by asking the flashcache library for its
 * statistics. The record itself is never read: only the sign of the return code counts.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/plat_flashcache.h"
#include "vspace_internal.h"

int FlashCache_Status(const VSPACE_STATUS_INPUT *pIn, uint32_t *pActive)
{
    if (pIn == nullptr || pIn->device == nullptr || pActive == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    kvspace::FlashCacheLib lib(KLIB_SRC);
    KESTFLASHCACHESTAT *stat = nullptr;
    int rc = lib.StatGet(pIn->device, &stat);
    // Freed before rc is examined, so both error returns below release it too.
    lib.StatFree(&stat);
    if (rc < 0) {
        syslog(LOG_ERR, "%s:%d failed to get statistic of flashcache %s", KLIB_SRC, __LINE__, pIn->device);
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    // Zero is not a library failure but means no cache, hence its own error code.
    if (rc == 0) {
        syslog(LOG_ERR, "%s:%d no flashcache found for space [%s]", KLIB_SRC, __LINE__, pIn->device);
        KLIB_ERR(ERR_NOT_FOUND);
        return -1;
    }
    *pActive = 1;
    return 0;
}
