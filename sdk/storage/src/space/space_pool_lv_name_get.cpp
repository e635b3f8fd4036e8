/*
 * Turns a target into the name of the logical volume that holds it in a pool. Volume paths and
 * "lv" follow fixed text rules; other targets are looked up by value in the pool's meta area, and
 * when that gives no key, the first unused iscsi name is picked. The new name is only proposed:
 * neither a volume nor a meta record is made here, so two calls in a row can return the same one.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <syslog.h>

#include "kest/err.h"
#include "kest/space.h"

namespace {

bool PoolHasLv(const LVM_VG_INFO *vg, const char *szName)
{
    for (const LVM_LV_INFO *lv = vg->lvs; lv != nullptr; lv = lv->next)
        if (strcmp(lv->name, szName) == 0)
            return true;
    return false;
}

// The first "iscsi_<n>", n from 0 to 999, that names no LV of the pool.
int NewLunLvName(const char *szPoolPath, char *szOut, int cbOut)
{
    SPACE_INFO *spaces = nullptr;
    if (KESTSpaceInfoGet(szPoolPath, &spaces) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get space info: space path='%s'", KLIB_SRC, __LINE__, szPoolPath);
        return -1;
    }
    int rc = -1;
    if (spaces == nullptr || spaces->vg == nullptr) {
        syslog(LOG_ERR, "%s:%d No vg info: is it VG? '%s'", KLIB_SRC, __LINE__, szPoolPath);
    } else {
        // Setting rc to 0 ends the loop; if no number fits, it stays -1.
        for (int i = 0; i <= 999 && rc != 0; ++i) {
            char name[32];
            snprintf(name, sizeof(name), "iscsi_%d", i);
            // A name must also fit with its terminator: with cbOut 8, "iscsi_0" fits but
            // "iscsi_10" does not.
            if (!PoolHasLv(spaces->vg, name) && snprintf(szOut, size_t(cbOut), "%s", name) < cbOut)
                rc = 0;
        }
    }
    KESTSpaceInfoListFree(spaces);
    return rc;
}

}  // namespace

int KESTSpacePoolLVNameGet(const SPACE_POOL_TARGET *pTarget, char *szOut, int cbOut)
{
    if (pTarget == nullptr || pTarget->target == nullptr || szOut == nullptr || cbOut <= 0) {
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::string_view target(pTarget->target);
    if (target.substr(0, 7) == "/volume") {
        // Skips the 7 characters of "/volume", so "/volume1" becomes "volume_1".
        snprintf(szOut, size_t(cbOut), "volume_%s", pTarget->target + 7);
        return 0;
    }
    if (target == "lv") {
        snprintf(szOut, size_t(cbOut), "lv");
        return 0;
    }
    if (pTarget->poolPath == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // With no key set, the lookup goes by value: the stored value is the target, and the key that
    // comes back is the volume's name.
    SPACE_POOL_META_PAIR pair = {nullptr, pTarget->target};
    if (KESTSpacePoolMetaGet(pTarget->poolPath, &pair, szOut, cbOut) == 1)
        return 0;
    if (NewLunLvName(pTarget->poolPath, szOut, cbOut) != 0) {
        syslog(LOG_ERR, "%s:%d failed to get new lv name for %s", KLIB_SRC, __LINE__, pTarget->target);
        KLIB_ERR(ERR_NOT_FOUND);
        return -1;
    }
    return 0;
}
