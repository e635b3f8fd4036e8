/*
 * Looks up a share record by a ready-made key and answers 1 if it is there and well formed,
 * otherwise 0. The stored name is copied out on request.
 */
#include <cstring>

#include "kest/bdb.h"
#include "kest/err.h"
#include "kest/share.h"
#include "share/share_internal.h"

int KESTShareDBCheckExists(KESTSHAREDB *pDb, const char *szKey, int cchKey, char *szName, int cbName)
{
    if (pDb == nullptr || pDb->pBdb == nullptr || szKey == nullptr || cchKey < 0 || cbName < 0 ||
        (szName == nullptr && cbName != 0)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return 0;
    }
    char *pValue = nullptr;
    size_t cbValue = 0;
    // The stored key includes its NUL, hence the + 1.
    if (KLIBCBdbGet(pDb->pBdb, szKey, size_t(cchKey) + 1, &pValue, &cbValue) != 0) {
        KLIBCBdbFree(pValue);
        KLIB_ERR(ERR_SHARE_NOT_FOUND);
        return 0;
    }
    int ret = 1;
    if (ShareDBPackCheck(pValue, cbValue) != 0) {
        ret = 0;
    } else if (szName != nullptr) {
        const auto *p = reinterpret_cast<const uint8_t *>(pValue);
        // String offsets count from the image, 4 bytes into the value; the first one is the
        // name's. ShareDBPackCheck has already bounded it.
        const char *szStored = pValue + 4 + kshare::LoadWord(p + kshare::kOffStr);
        size_t len = std::strlen(szStored);
        // A 5-character name needs cbName of at least 6, for the NUL.
        if (len < size_t(cbName)) {
            std::memcpy(szName, szStored, len + 1);
        } else {
            if (cbName > 0) szName[0] = '\0';
            KLIB_ERR(ERR_BUFFER_TOO_SMALL);
            ret = 0;
        }
    }
    if (ret == 0 && szName != nullptr && cbName > 0) szName[0] = '\0';
    KLIBCBdbFree(pValue);
    return ret;
}
