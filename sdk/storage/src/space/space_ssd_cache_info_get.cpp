/*
 * Finds the spaces that lie on the SSD device behind a flash cache. A key with a reference or a
 * device is resolved first to the path of the cache layer, then to an SSD device through the
 * status call of a library loaded at run time. A key with only ssdDevice skips both steps. The
 * device name then filters the space enumeration, and the list it yields passes to the caller.
 */
#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <syslog.h>

#include "kest/err.h"
#include "kest/plat_flashcache.h"
#include "kest/space.h"
#include "kest/vspace.h"

namespace {

// The SSD-cache device that serves the space's flash cache. 0, -1.
int SsdDeviceOfCache(const SPACE_SSD_CACHE_KEY *pKey, void **pHandle, std::string *pSsd)
{
    char cache[128] = "";
    VSPACE_LAYER_PATH_KEY layer = {pKey->reference, pKey->device};
    if (KESTVirtualSpaceLayerPathGet(VSPACE_LAYER_FCACHE, &layer, cache, sizeof cache) != 0) {
        syslog(LOG_ERR, "%s:%d failed to get layer path of [%s] or [%s][0x%04X %s:%d]", KLIB_SRC, __LINE__,
               pKey->device != nullptr ? pKey->device : "", pKey->reference != nullptr ? pKey->reference : "",
               KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
        return -1;
    }
    auto statGet = reinterpret_cast<KESTFLASHCACHESTATGETFN>(
        SSDCacheLibSymbolGet(pHandle, KPLAT_FLASHCACHE_LIBRARY, "KESTFlashCacheStatGet"));
    if (statGet == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to dlopen [%s] of [%s]", KLIB_SRC, __LINE__, "KESTFlashCacheStatGet",
               KPLAT_FLASHCACHE_LIBRARY);
        return -1;
    }
    KESTFLASHCACHESELECTOR sel = {KESTFLASHCACHE_BY_DEVICE, 0, 0, cache, nullptr};
    KESTFLASHCACHESTAT *stat = nullptr;
    int rc = statGet(&sel, &stat);
    int result = 0;
    if (rc <= 0 || stat == nullptr || stat->ssdDevice == nullptr) {
        if (rc > 0)
            KLIB_ERR(ERR_SYSTEM); // found, yet no device to read
        syslog(LOG_ERR, "%s:%d failed to get status of flashcache [%s][0x%04X %s:%d]", KLIB_SRC, __LINE__, cache,
               KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
        result = -1;
    } else {
        *pSsd = stat->ssdDevice;
    }
    // A status can be present on the failure path too, so it is released outside the branch, after
    // ssdDevice has been copied into pSsd.
    if (stat != nullptr) {
        auto statFree = reinterpret_cast<KESTFLASHCACHESTATFREEFN>(
            SSDCacheLibSymbolGet(pHandle, KPLAT_FLASHCACHE_LIBRARY, "KESTFlashCacheStatFree"));
        if (statFree != nullptr)
            statFree(&stat);
    }
    return result;
}

}  // namespace

int KESTSpaceSSDCacheInfoGet(const SPACE_SSD_CACHE_KEY *pKey, SPACE_INFO **ppList)
{
    if (pKey == nullptr || ppList == nullptr ||
        (pKey->reference == nullptr && pKey->device == nullptr && pKey->ssdDevice == nullptr)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        return -1;
    }
    std::string ssd;
    // A reference or device takes precedence: ssdDevice is ignored when either is set.
    if (pKey->reference != nullptr || pKey->device != nullptr) {
        void *handle = nullptr;
        int rc = SsdDeviceOfCache(pKey, &handle, &ssd);
        // The library may be closed only now: the status and free functions called above live in
        // it. The handle can be set even when the lookup failed.
        if (handle != nullptr)
            dlclose(handle);
        if (rc != 0)
            return -1;
    } else {
        ssd = pKey->ssdDevice;
    }
    SPACE_FILTER filter = {};
    // The filter borrows the string's buffer, so ssd must stay unchanged until the enumeration
    // returns.
    filter.device = ssd.c_str();
    SPACE_INFO *list = nullptr;
    int n = KESTSpaceInfoEnum(&filter, &list);
    // No match is a failure too, but only a count of 0 records ERR_NOT_FOUND here; *ppList is
    // written on success alone.
    if (n <= 0) {
        syslog(LOG_ERR, "%s:%d failed to get SSD space [%s] of flashcache, ret=%d", KLIB_SRC, __LINE__, ssd.c_str(),
               n);
        KESTSpaceInfoListFree(list);
        if (n == 0)
            KLIB_ERR(ERR_NOT_FOUND);
        return -1;
    }
    *ppList = list;
    return 0;
}
