/*
 * Flattens a share into one allocated value that the caller frees: a head of fixed words, then the
 * strings, found through offsets counted from the image 4 bytes in. ShareDBPackCheck tests this
 * layout before readers follow the offsets.
 */
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/share.h"
#include "share/share_internal.h"

// Built from the strings, never copied from the block: a grown block holds
// unused bytes that must not reach the store.
void *KESTShareDBPack(const KESTSHARE *pShare)
{
    if (pShare == nullptr || pShare->szName == nullptr || *pShare->szName == '\0') {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    // The order fixes each string's offset slot, so changing it would make stored records read
    // wrongly.
    const char *rgsz[kshare::kStrings] = {pShare->szName,     pShare->szComment, pShare->szPath,
                                          pShare->szDenyList, pShare->szRWList,  pShare->szROList};
    size_t cbImage = kshare::kImageHead;
    for (const char *sz : rgsz)
        if (sz != nullptr && *sz != '\0') cbImage += std::strlen(sz) + 1;
    // The leading 4 bytes stay 0 from calloc, as ShareDBPackCheck demands.
    size_t cbValue = 4 + cbImage;
    if (cbValue > INT32_MAX) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    auto *p = static_cast<uint8_t *>(std::calloc(1, cbValue));
    if (p == nullptr) {
        syslog(LOG_ERR, "%s:%d errno=%d/%m, malloc failed.\n", KLIB_SRC, __LINE__, errno);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    uint8_t *pImage = p + 4;
    size_t end = cbImage; // image offset below which the next string goes
    for (size_t i = 0; i < kshare::kStrings; ++i) {
        uint32_t off = uint32_t(cbImage - 1); // an empty string: the last byte, 0
        if (rgsz[i] != nullptr && *rgsz[i] != '\0') {
            size_t n = std::strlen(rgsz[i]) + 1;
            // Strings fill the image from its end downwards. With only the name "ab" and path
            // "/v", cbImage is kImageHead + 6: the name lands at kImageHead + 3, the path at
            // kImageHead, and empty strings point at kImageHead + 5, the name's NUL.
            end -= n;
            std::memcpy(pImage + end, rgsz[i], n);
            off = uint32_t(end);
        }
        kshare::StoreWord(p + kshare::kOffStr + 4 * i, off);
    }
    kshare::StoreWord(p + kshare::kOffType, uint32_t(pShare->fType));
    kshare::StoreWord(p + kshare::kOffBrowseable, uint32_t(pShare->fBrowseable));
    kshare::StoreWord(p + kshare::kOffFtp, uint32_t(pShare->ftpDisable));
    kshare::StoreWord(p + kshare::kOffStatus, pShare->status);
    kshare::StoreWord(p + kshare::kOffValueLen, uint32_t(cbValue));
    kshare::StoreWord(p + kshare::kOffImageLen, uint32_t(cbImage));
    kshare::StoreWord(p + kshare::kOffEncKey, uint32_t(pShare->lenEncKey));
    return p;
}
