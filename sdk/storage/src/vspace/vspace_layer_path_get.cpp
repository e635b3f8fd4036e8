/*
 * Finds the device of one layer in the space whose REFERENCE or SPACE item matches the key.
 * ParsedEntriesScan hands the parsed entries to the lambda, which stops at the first match and
 * copies the layer's device out.
 */
#include <cerrno>
#include <cstdio>
#include <string>
#include <syslog.h>

#include "kest/err.h"
#include "vspace_internal.h"

int KESTVirtualSpaceLayerPathGet(uint32_t type, const VSPACE_LAYER_PATH_KEY *pKey, char *szOut, int cbOut)
{
    if (szOut == nullptr || cbOut <= 0 || pKey == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const char *szLayer = VSpaceLayerNameGet(type);
    if (szLayer == nullptr) {
        syslog(LOG_ERR, "%s:%d Unknown vspace type: %d ", KLIB_SRC, __LINE__, int(type));
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // The reference takes precedence: with both fields set, the device is not compared.
    const char *szItem = pKey->reference != nullptr ? "REFERENCE" : "SPACE";
    const char *szMatch = pKey->reference != nullptr ? pKey->reference : pKey->device;
    if (szMatch == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    int rc = -1;
    bool matched = false;
    if (kvspace::ParsedEntriesScan(KLIB_SRC, [&](KLIBSZHASH *pHash) {
            const char *szValue = KLIBCSzHashGetValue(pHash, szItem);
            if (szValue == nullptr || std::string_view(szValue) != szMatch)
                return true;
            matched = true;
            const char *szDev = KLIBCSzHashGetValue(pHash, szLayer);
            // The space was found but lacks this layer: ERR_NOT_FOUND, as against ERR_NO_DEVICE
            // when no entry matched. rc stays -1.
            if (szDev == nullptr)
                KLIB_ERR(ERR_NOT_FOUND);
            else
                rc = kvspace::DevCopy(szDev, szOut, cbOut);
            return false;
        }) != 0)
        return -1;
    if (!matched)
        KLIB_ERR(ERR_NO_DEVICE);
    return rc;
}
