/*
 * Gives a configuration set back to the library's own free function; null is accepted, so a failed
 * load needs no special case.
 */
#include "kest/plat_flashcache.h"
#include "vspace_internal.h"

void FlashCache_ConfigFree(void *pConfig)
{
    if (pConfig == nullptr)
        return;
    kvspace::FlashCacheLib lib(KLIB_SRC);
    if (auto configFree = lib.Get<KESTFLASHCACHECONFIGFREEFN>("KESTFlashCacheConfigFree"))
        configFree(static_cast<KESTFLASHCACHECONF *>(pConfig));
}
