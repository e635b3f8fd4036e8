/*
 * Loads the cache configuration set through the library; the caller releases it with
 * FlashCache_ConfigFree.
 */
#include <syslog.h>

#include "kest/plat_flashcache.h"
#include "vspace_internal.h"

void *FlashCache_ConfigGet(void)
{
    kvspace::FlashCacheLib lib(KLIB_SRC);
    auto configGet = lib.Get<KESTFLASHCACHECONFIGGETFN>("KESTFlashCacheConfigGet");
    KESTFLASHCACHECONF *conf = nullptr;
    // Only a negative result is a failure, so conf can still be null after a result of 0.
    if (configGet == nullptr || configGet(nullptr, &conf) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get cache config", KLIB_SRC, __LINE__);
        return nullptr;
    }
    return conf;
}
