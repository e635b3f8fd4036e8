/*
 * Brings an already configured cache back up on a given device. The SSD is found among the
 * SSD-cache spaces, the size is worked out anew, and the cache is created through the same wrapper
 * call as in FlashCache_Create. The configuration is only read here, not stored again.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/plat_flashcache.h"
#include "vspace_internal.h"

int FlashCache_Load(const VSPACE_LOAD_INPUT *pIn, char szOut[128])
{
    if (pIn == nullptr || pIn->device == nullptr || pIn->config == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        return -1;
    }
    auto *found = static_cast<const KESTFLASHCACHECONF *>(pIn->config);
    SPACE_INFO *ssds = nullptr;
    // An empty list ends here just like an error, since a cache cannot be loaded without its SSD.
    if (KESTSpaceInfoEnumByType(SPACE_TYPE_SSD_CACHE, &ssds) <= 0) {
        syslog(LOG_ERR, "%s:%d No SSD Cache found, [0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
        KESTSpaceInfoListFree(ssds);
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    const SPACE_INFO *ssd = nullptr;
    // The loop stops at the first match, and ssd then points into the list.
    for (const SPACE_INFO *s = ssds; s != nullptr && ssd == nullptr; s = s->next) {
        char *uuid = KESTSpaceUUIDGet(s);
        // Matching by UUID finds the right SSD even if its device name differs from the recorded
        // one. A missing UUID on either side is no match.
        if (uuid != nullptr && found->ssdUuid != nullptr && strcmp(uuid, found->ssdUuid) == 0)
            ssd = s;
        free(uuid);
    }
    int result = -1;
    if (ssd == nullptr) {
        syslog(LOG_ERR, "%s:%d No SSD Cache space found, UUID: %s[0x%04X %s:%d]", KLIB_SRC, __LINE__,
               found->ssdUuid != nullptr ? found->ssdUuid : "", KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
        KLIB_ERR(ERR_SYSTEM);
    } else if (uint64_t kib = FlashCache_MaxSizeGet(ssd->device, found->device); kib == 0) {
        syslog(LOG_ERR, "%s:%d Failed to get max cache size", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_SYSTEM);
    } else {
        kvspace::FlashCacheLib lib(KLIB_SRC);
        char dev[128] = "";
        if (lib.Create(ssd->device, pIn->device, kib, found->value, dev) == 0) {
            // The output is optional here, unlike in FlashCache_Create.
            if (szOut != nullptr)
                snprintf(szOut, 128, "%s", dev);
            result = 0;
        }
    }
    // Only now is ssd no longer needed, so the list can go.
    KESTSpaceInfoListFree(ssds);
    return result;
}
