/*
 * Turns a packed database value back into a KESTSHARE whose strings sit right behind the struct in
 * one block. A block passed in through ppShare is reused or grown. A value that fails
 * ShareDBPackCheck leaves the caller's record untouched.
 */
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/share.h"
#include "kest/str.h"
#include "share/share_internal.h"

int KESTShareDBUnPack(const void *pValue, size_t cbValue, KESTSHARE **ppShare)
{
    if (pValue == nullptr || ppShare == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (ShareDBPackCheck(pValue, cbValue) != 0) return -1;
    const auto *p = static_cast<const uint8_t *>(pValue);
    size_t cbStrings = cbValue - kshare::kValueHead;
    size_t cbNeed = sizeof(KESTSHARE) + cbStrings;
    char *pBlock = reinterpret_cast<char *>(*ppShare);
    // *ppShare must be null or an earlier record, because its capacity is read from it here.
    size_t cbAlloc = *ppShare != nullptr ? size_t((*ppShare)->cbAlloc) : 0;
    if (KLIBCCheckAndRealloc(&pBlock, &cbAlloc, cbNeed) != 0 || pBlock == nullptr) {
        *ppShare = nullptr;
        syslog(LOG_ERR, "%s:%d KLIBCCheckAndRealloc failed. kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }
    auto *pShare = reinterpret_cast<KESTSHARE *>(pBlock);
    *ppShare = pShare;
    char *pStrings = pBlock + sizeof(KESTSHARE);
    std::memcpy(pStrings, p + kshare::kValueHead, cbStrings);
    char **rgpField[kshare::kStrings] = {&pShare->szName,     &pShare->szComment, &pShare->szPath,
                                         &pShare->szDenyList, &pShare->szRWList,  &pShare->szROList};
    // Stored offsets include kImageHead, while pStrings starts after it: an offset of kImageHead +
    // 5 becomes pStrings + 5.
    for (size_t i = 0; i < kshare::kStrings; ++i)
        *rgpField[i] = pStrings + (kshare::LoadWord(p + kshare::kOffStr + 4 * i) - kshare::kImageHead);
    pShare->fType = int32_t(kshare::LoadWord(p + kshare::kOffType));
    pShare->fBrowseable = int32_t(kshare::LoadWord(p + kshare::kOffBrowseable));
    pShare->ftpDisable = int32_t(kshare::LoadWord(p + kshare::kOffFtp));
    pShare->status = kshare::LoadWord(p + kshare::kOffStatus);
    pShare->lenEncKey = int32_t(kshare::LoadWord(p + kshare::kOffEncKey));
    // The capacity is kept in the record so that the next call can reuse the block; cbSize is what
    // this value needs.
    pShare->cbAlloc = int32_t(cbAlloc);
    pShare->cbSize = int32_t(cbNeed);
    return 0;
}
