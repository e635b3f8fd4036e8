#include <cerrno>
#include <cstdio>
#include <string>
#include <syslog.h>

#include "kest/err.h"
#include "vspace_internal.h"

int KESTVirtualSpaceLayerSpacePathGet(const char *szDevice, char *szOut, int cbOut)
{
    if (szDevice == nullptr || szOut == nullptr || cbOut <= 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KLIBSZHASH *pHash = KLIBCSzHashAlloc(1024);
    if (pHash == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    FILE *lock = nullptr;
    FILE *fp = KESTVirtualSpaceLayerOpen(&lock, "r");
    if (fp == nullptr) {
        if (KLIBCErrGet() != ERR_ACCESS_DENIED)
            KLIB_ERR(errno == ENOENT ? ERR_NOT_FOUND : ERR_SYSTEM);
        KLIBCSzHashFree(pHash);
        return -1;
    }
    int rc = -1;
    bool matched = false;
    bool scanned = kvspace::StatusEntriesScan(fileno(fp), [&](std::string_view entry) {
        std::string text(entry);
        KLIBCSzHashClear(pHash);
        if (KESTVirtualSpaceLayerEntryParse(text.c_str(), &pHash, nullptr) != 0) {
            syslog(LOG_ERR, "%s:%d failed to parse config entry: [%s] [0x%04X %s:%d]", KLIB_SRC, __LINE__,
                   text.c_str(), KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
            return true;
        }
        const char *szSpace = KLIBCSzHashGetValue(pHash, "SPACE");
        if (szSpace == nullptr)
            return true;
        for (uint32_t i = 0; i < pHash->nBuckets; ++i) {
            const KLIBSZHASHSLOT &slot = pHash->slots[i];
            if (slot.szKey == nullptr || slot.szValue == nullptr || std::string_view(slot.szValue) != szDevice)
                continue;
            matched = true;
            rc = kvspace::DevCopy(szSpace, szOut, cbOut);
            return false;
        }
        return true;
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
