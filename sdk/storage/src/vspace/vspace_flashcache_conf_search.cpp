/*
 * Finds a space's cache record by UUID within a configuration set that is already loaded, using
 * the library's search function.
 */
#include <syslog.h>

#include "kest/plat_flashcache.h"
#include "vspace_internal.h"

int FlashCache_ConfSearch(const VSPACE_CONF_SEARCH_INPUT *pIn, void **ppFound)
{
    if (pIn == nullptr || pIn->spaceUuid == nullptr || pIn->config == nullptr || ppFound == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        return 0;
    }
    kvspace::FlashCacheLib lib(KLIB_SRC);
    auto search = lib.Get<KESTFLASHCACHECONFSEARCHFN>("KESTFlashCacheConfSearch");
    KESTFLASHCACHESELECTOR sel = {KESTFLASHCACHE_BY_UUID, 0, 0, pIn->spaceUuid, nullptr};
    KESTFLASHCACHECONF *found = nullptr;
    // A match needs both a result of 1 and a record. *ppFound is not written on a miss, so callers
    // set it to null beforehand.
    if (search == nullptr || search(&sel, static_cast<KESTFLASHCACHECONF *>(pIn->config), &found) != 1 ||
        found == nullptr)
        return 0;
    *ppFound = found;
    return 1;
}
