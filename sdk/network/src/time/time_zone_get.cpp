/*
 * Reads the stored timezone under a shared lock and reports its size through pcbNeed, so a null
 * buffer with size 0 asks for the size alone.
 */
#include <cstring>

#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/file_lock.h"
#include "kest/time.h"
#include "settings_internal.h"

int KESTZoneGet(char *szBuf, int cbBuf, int *pcbNeed)
{
    if (pcbNeed == nullptr || cbBuf < 0 || (szBuf == nullptr && cbBuf != 0)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (KLIBCFileLock(kset::kInfoShared, 5) != 0) {
        KLIB_ERR(ERR_LOCK_FAILED);
        return -1;
    }
    char zone[256] = {};
    int rc = KLIBCFileGetKeyValue(SZF_KEST_INFO, "timezone", zone, sizeof zone, 0);
    uint32_t e = 0;
    if (rc <= 0) {
        e = rc == 0 ? ERR_NOT_FOUND : KLIBCErrGet();
    } else {
        *pcbNeed = rc;
        if (szBuf != nullptr) {
            // With rc 11, a cbBuf of 11 is enough and 10 is not; *pcbNeed is already set for a
            // retry.
            if (rc > cbBuf)
                e = ERR_BUFFER_TOO_SMALL;
            else
                std::memcpy(szBuf, zone, static_cast<size_t>(rc));
        }
    }
    // An earlier error is kept over a failed unlock.
    if (KLIBCFileUnlock(kset::kInfoBit) != 0 && e == 0) e = ERR_UNLOCK_FAILED;
    if (e != 0) {
        KLIB_ERR(e);
        return -1;
    }
    return 0;
}
