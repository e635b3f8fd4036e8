/*
 * Finds a free share name by trying suffixes _1 to _99: if "photo_1" exists, "photo_2" is next.
 * The caller frees the result with KLIBCStrFree.
 */
#include "kest/backup.h"
#include "kest/err.h"
#include "kest/share.h"
#include "kest/str.h"

char *KESTBkpShareNameUnusedGet(const char *szBase)
{
    if (szBase == nullptr || *szBase == '\0') return nullptr;
    for (int n = 1; n <= 99; ++n) {
        char *szName = KLIBCStrGet("%s_%d", szBase, n);
        if (szName == nullptr) return nullptr;
        KESTSHARE *pShare = nullptr;
        if (KESTShareGet(szName, &pShare) == 0) {
            KESTShareFree(pShare);
            KLIBCStrFree(szName);
            continue;
        }
        // Only ERR_SHARE_NOT_FOUND proves a name is free; another error ends the search.
        if (KLIBCErrGet() == ERR_SHARE_NOT_FOUND) return szName;
        BkpSyslog(0, 0, "KESTShareGet() failed!! szShare=[%s], kesterr=[0x%04X]", szName, KLIBCErrGet());
        KLIBCStrFree(szName);
        return nullptr;
    }
    return nullptr;
}
