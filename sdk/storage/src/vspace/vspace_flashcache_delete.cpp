/*
 * Removes a cache and what belongs to it: first the cache device, then the SSD-cache space that
 * served it, then the stored configuration. Each step runs only if the one before it succeeded,
 * and 0 is returned only when all are done.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/plat_flashcache.h"
#include "vspace_internal.h"

int FlashCache_Delete(const VSPACE_DELETE_INPUT *pIn)
{
    if (pIn == nullptr || pIn->device == nullptr || pIn->space == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    kvspace::FlashCacheLib lib(KLIB_SRC);
    KESTFLASHCACHESTAT *stat = nullptr;
    int rc = lib.StatGet(pIn->device, &stat);
    // The statistics are fetched before the removal because they name the SSD whose space is
    // deleted afterwards; without that name nothing is removed.
    if (rc <= 0 || stat == nullptr || stat->ssdDevice == nullptr) {
        KLIB_ERR(ERR_SYSTEM);
        syslog(LOG_ERR, "%s:%d failed to get statistic of flashcache [%s], ret=%d [0x%04X %s:%d]", KLIB_SRC, __LINE__,
               pIn->device, rc, KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
        rc = -1;
    } else {
        // Failure is assumed until the last step has succeeded.
        rc = -1;
        auto remove = lib.Get<KESTFLASHCACHEDELETEFN>("KESTFlashCacheDelete");
        auto configDelete = lib.Get<KESTFLASHCACHECONFIGDELETEFN>("KESTFlashCacheConfigDelete");
        // The configuration is selected by the space's path, not by its UUID.
        KESTFLASHCACHESELECTOR byPath = {KESTFLASHCACHE_BY_REFERENCE, 0, 0, nullptr, pIn->space->path};
        if (remove == nullptr || remove(pIn->device, stat) < 0) {
            KLIB_ERR(ERR_SYSTEM);
            syslog(LOG_ERR, "%s:%d failed to remove flashcache [%s] [0x%04X %s:%d]", KLIB_SRC, __LINE__, pIn->device,
                   KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
        } else if (KESTSpaceDeleteByPath(stat->ssdDevice) != 0) {
            // the SSD-cache space that served the cache stays
        } else if (configDelete == nullptr || configDelete(&byPath) < 0) {
            KLIB_ERR(ERR_SYSTEM);
            syslog(LOG_ERR, "%s:%d failed to remove cache config of %s", KLIB_SRC, __LINE__, pIn->space->path);
        } else {
            rc = 0;
        }
    }
    // Released at the very end, since both the removal and the space deletion read from stat.
    lib.StatFree(&stat);
    return rc;
}
