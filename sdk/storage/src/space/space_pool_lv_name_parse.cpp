/*
 * Works the other way round from KESTSpacePoolLVNameGet: turns a logical volume's name into a
 * space path and type. For "lv" both come from the pool's block, a volume name is converted by
 * text alone, and an iscsi name needs a lookup in the pool's meta area.
 */
#include <cstdio>
#include <cstring>
#include <string_view>
#include <syslog.h>

#include "kest/err.h"
#include "kest/space.h"

int KESTSpacePoolLVNameParse(const SPACE_POOL_LV *pLv, char *szOut, int cbOut, uint32_t *pSpaceType)
{
    if (pLv == nullptr || pLv->lvName == nullptr || pLv->vgPath == nullptr || szOut == nullptr || cbOut <= 0 ||
        pSpaceType == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::string_view name(pLv->lvName);
    if (name == "lv") {
        // The block is needed only for this name, so it is checked here and not with the other
        // parameters.
        if (pLv->poolBlock == nullptr) {
            syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
            KLIB_ERR(ERR_BAD_PARAMETERS);
            return -1;
        }
        *pSpaceType = pLv->poolBlock->type;
        snprintf(szOut, size_t(cbOut), "%s", pLv->poolBlock->path);
        return 0;
    }
    if (name.substr(0, 7) == "volume_") {
        *pSpaceType = SPACE_TYPE_VOLUME;
        // Skips the 7 characters of "volume_", so "volume_1" becomes "/volume1".
        snprintf(szOut, size_t(cbOut), "/volume%s", pLv->lvName + 7);
        return 0;
    }
    if (name.substr(0, 6) == "iscsi_") {
        *pSpaceType = SPACE_TYPE_ISCSI;
        // The LUN stored under the LV's name; none leaves out as it was.
        SPACE_POOL_META_PAIR pair = {pLv->lvName, nullptr};
        // Both 1 (found) and 0 (no record) pass as success, and the type is set in either case.
        if (KESTSpacePoolMetaGet(pLv->vgPath, &pair, szOut, cbOut) < 0) {
            syslog(LOG_ERR, "%s:%d failed to get pool meta from '%s', key: '%s'", KLIB_SRC, __LINE__, pLv->vgPath,
                   pLv->lvName);
            return -1;
        }
        return 0;
    }
    // This volume holds the pool's meta records and is no space: it succeeds with path and type
    // untouched, so a caller must preset them to notice it.
    if (name == "kest_vg_reserved_area")
        return 0;
    syslog(LOG_ERR, "%s:%d Unknown lv name '%s'", KLIB_SRC, __LINE__, pLv->lvName);
    KLIB_ERR(ERR_BAD_PARAMETERS);
    return -1;
}
