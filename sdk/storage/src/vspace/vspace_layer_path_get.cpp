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
    const char *szItem = pKey->reference != nullptr ? "REFERENCE" : "SPACE";
    const char *szMatch = pKey->reference != nullptr ? pKey->reference : pKey->device;
    if (szMatch == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    FILE *lock = nullptr;
    FILE *fp = KESTVirtualSpaceLayerOpen(&lock, "r");
    if (fp == nullptr) {
        if (KLIBCErrGet() != ERR_ACCESS_DENIED)
            KLIB_ERR(errno == ENOENT ? ERR_NOT_FOUND : ERR_SYSTEM);
        return -1;
    }
    KLIBSZHASH *pHash = KLIBCSzHashAlloc(1024);
    if (pHash == nullptr) {
        KESTVirtualSpaceLayerClose(fp, &lock);
        return -1;
    }
    int rc = -1;
    bool matched = false;
    bool scanned = kvspace::StatusEntriesScan(fileno(fp), [&](std::string_view entry) {
        std::string text(entry);
        KLIBCSzHashClear(pHash);
        // A damaged line names no layer that anything may act on: passed over.
        if (KESTVirtualSpaceLayerEntryParse(text.c_str(), &pHash, nullptr) != 0) {
            syslog(LOG_ERR, "%s:%d failed to parse config entry: [%s] [0x%04X %s:%d]", KLIB_SRC, __LINE__,
                   text.c_str(), KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
            return true;
        }
        const char *szValue = KLIBCSzHashGetValue(pHash, szItem);
        if (szValue == nullptr || std::string_view(szValue) != szMatch)
            return true;
        matched = true;
        const char *szDev = KLIBCSzHashGetValue(pHash, szLayer);
        if (szDev == nullptr)
            KLIB_ERR(ERR_NOT_FOUND);
        else
            rc = kvspace::DevCopy(szDev, szOut, cbOut);
        return false;
    });
    if (!scanned) {
        KLIB_ERR(ERR_READ_FAILED);
        rc = -1;
    } else if (!matched) {
        KLIB_ERR(ERR_NO_DEVICE);
    }
    KLIBCSzHashFree(pHash);
    KESTVirtualSpaceLayerClose(fp, &lock);
    return rc;
}
