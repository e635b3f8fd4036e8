/*
 * Removes the flashcache of a device through a function looked up by name in the flashcache
 * library. A failed lookup and a failed removal both return -1.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/plat_flashcache.h"
#include "vspace_internal.h"

int FlashCache_UnLoad(const VSPACE_UNLOAD_INPUT *pIn)
{
    if (pIn == nullptr || pIn->device == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // The configuration stays: Load brings the cache back.
    kvspace::FlashCacheLib lib(KLIB_SRC);
    auto remove = lib.Get<KESTFLASHCACHEDELETEFN>("KESTFlashCacheDelete");
    if (remove == nullptr || remove(pIn->device, nullptr) < 0) {
        // Set before the log line, which prints the current error code; after a failed lookup the
        // code is left as it stands.
        if (remove != nullptr)
            KLIB_ERR(ERR_SYSTEM);
        syslog(LOG_ERR, "%s:%d failed to remove flashcache %s [0x%04X %s:%d]", KLIB_SRC, __LINE__, pIn->device,
               KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
        return -1;
    }
    return 0;
}
