/*
 * Builds a new cache device from a configuration and stores that configuration. The cache is
 * sized, created and then recorded, and it is removed again if recording fails. szOut is filled
 * only when all steps have succeeded.
 */
#include <cstdio>
#include <syslog.h>

#include "kest/err.h"
#include "kest/plat_flashcache.h"
#include "vspace_internal.h"

int FlashCache_Create(const VSPACE_CREATE_INPUT *pIn, char szOut[128])
{
    if (pIn == nullptr || pIn->space == nullptr || szOut == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Without its configuration a cache would be recorded without a device.
    if (pIn->config == nullptr) {
        syslog(LOG_DEBUG, "%s:%d No configuration specified [%s]", KLIB_SRC, __LINE__, "FlashCache_Create");
        KLIB_ERR(ERR_NOT_FOUND);
        return -1;
    }
    auto *conf = static_cast<KESTFLASHCACHECONF *>(pIn->config);
    // Zero is how the size function reports failure, so it must not reach the create call as a
    // size.
    uint64_t kib = FlashCache_MaxSizeGet(conf->ssdDevice, conf->device);
    if (kib == 0) {
        syslog(LOG_ERR, "%s:%d Failed to get max cache size", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    kvspace::FlashCacheLib lib(KLIB_SRC);
    char dev[128] = "";
    // lib.Create has already recorded the error.
    if (lib.Create(conf->ssdDevice, conf->device, kib, conf->value, dev) != 0)
        return -1;
    auto configSet = lib.Get<KESTFLASHCACHECONFIGSETFN>("KESTFlashCacheConfigSet");
    if (configSet == nullptr || configSet(conf) < 0) {
        syslog(LOG_ERR, "%s:%d failed to remove cache config %s", KLIB_SRC, __LINE__, conf->device);
        // No cache may stay behind unrecorded.
        auto remove = lib.Get<KESTFLASHCACHEDELETEFN>("KESTFlashCacheDelete");
        // The result of this removal does not change the outcome: the call fails either way, and a
        // cache left behind is logged.
        if (remove == nullptr || remove(dev, nullptr) < 0)
            syslog(LOG_ERR, "%s:%d failed to remove flashcache %s", KLIB_SRC, __LINE__, dev);
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    // The size is written out because an array parameter is really a pointer, so sizeof szOut
    // would give the pointer's size.
    snprintf(szOut, 128, "%s", dev);
    return 0;
}
