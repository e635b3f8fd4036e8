/*
 * Walks the records from the store's current cursor state and pushes the name of each share the
 * matcher accepts onto *ppList. Returns the number pushed, or -1.
 */
#include <cerrno>
#include <syslog.h>

#include "kest/err.h"
#include "kest/share.h"

int KESTShareDBEnumInternal(KESTSHAREDB *pDb, KLIBSZLIST **ppList, KESTSHAREMATCHER *pMatcher, void *pInitArg,
                            void *pMatchArg)
{
    // pfnInit and pfnFini must be given together or not at all.
    if (pDb == nullptr || ppList == nullptr || pMatcher == nullptr || pMatcher->pfnMatch == nullptr ||
        (pMatcher->pfnInit == nullptr) != (pMatcher->pfnFini == nullptr)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (pMatcher->pfnInit != nullptr && pMatcher->pfnInit(pMatcher, pInitArg) != 0) {
        // pfnFini also runs after a failed pfnInit, so it must cope with half-made state.
        pMatcher->pfnFini(pMatcher);
        return -1;
    }
    // One record is handed to every read and freed once after the walk.
    KESTSHARE *pShare = nullptr;
    int count = 0;
    // The end of the records and a failed read both end the walk.
    while (KESTShareDBCursorGet(pDb, &pShare) == 0) {
        // A matcher accepts with 0, not with true.
        if (pMatcher->pfnMatch(pMatcher, pShare, pMatchArg) != 0) continue;
        if (KLIBCSzListPush(ppList, pShare->szName) < 0) {
            syslog(LOG_WARNING, "%s:%d KLIBCSzListPush error. errno=%d/%m", KLIB_SRC, __LINE__, errno);
            count = -1;
            break;
        }
        ++count;
    }
    if (pMatcher->pfnFini != nullptr) pMatcher->pfnFini(pMatcher);
    KESTShareFree(pShare);
    return count;
}
