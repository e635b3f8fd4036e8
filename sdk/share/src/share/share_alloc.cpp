/*
 * Copies a share template into one zeroed heap block holding both the KESTSHARE record and its
 * strings, so no string pointer leads back to the template. Input is checked first, then the size
 * is summed, the block allocated and the strings packed from its end downwards.
 */
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#include "kest/err.h"
#include "kest/share.h"

static_assert(sizeof(void *) != 4 || sizeof(KESTSHARE) == 52, "the record head is 13 words on 32-bit hosts");

namespace {

// smb.conf holds each string on a line of its own: a line break would add
// options there, and a trailing '\' in the path would join the next line.
bool HasLineBreak(const char *sz) { return sz != nullptr && std::strpbrk(sz, "\r\n") != nullptr; }

} // namespace

KESTSHARE *KESTShareAlloc(const KESTSHARE *pTemplate)
{
    // Name and path are required, while the comment and the three lists may be null and come out
    // as empty strings.
    if (pTemplate == nullptr || pTemplate->szName == nullptr || pTemplate->szPath == nullptr ||
        pTemplate->fType < 0 || pTemplate->fBrowseable < 0 || pTemplate->ftpDisable < 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    // Field order: name, comment, path, deny, read/write, read-only.
    const char *rgsz[] = {pTemplate->szName,     pTemplate->szComment, pTemplate->szPath,
                          pTemplate->szDenyList, pTemplate->szRWList,  pTemplate->szROList};
    for (const char *sz : rgsz) {
        if (HasLineBreak(sz)) {
            KLIB_ERR(ERR_BAD_PARAMETERS);
            return nullptr;
        }
    }
    if (BlKLIBIsShareName(pTemplate->szName) != 1) {
        KLIB_ERR(ERR_BAD_SHARE_NAME);
        return nullptr;
    }
    std::string_view path(pTemplate->szPath);
    if (path.empty() || path.front() != '/' || path.back() == '\\') {
        KLIB_ERR(ERR_BAD_PATH);
        return nullptr;
    }

    size_t cb = sizeof(KESTSHARE);
    for (const char *sz : rgsz)
        if (sz != nullptr && *sz != '\0') cb += std::strlen(sz) + 1;
    // The size is stored in int32_t fields at the end, so a larger sum must be refused before the
    // cast.
    if (cb > INT32_MAX) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    auto *pShare = static_cast<KESTSHARE *>(std::calloc(1, cb));
    if (pShare == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    char *pBase = reinterpret_cast<char *>(pShare);
    // The path is never empty, so some packed string always ends on this byte. Its terminator
    // doubles as the shared "" for fields without text, which is why those add nothing to cb.
    char *pLast = pBase + cb - 1;
    char *pEnd = pBase + cb; // strings go below this, name first
    char **rgpField[] = {&pShare->szName,     &pShare->szComment, &pShare->szPath,
                         &pShare->szDenyList, &pShare->szRWList,  &pShare->szROList};
    for (size_t i = 0; i < std::size(rgsz); ++i) {
        if (rgsz[i] == nullptr || *rgsz[i] == '\0') {
            *rgpField[i] = pLast;
            continue;
        }
        size_t n = std::strlen(rgsz[i]) + 1;
        // Name "web" and path "/volume1/web" alone take 4 + 13 bytes: the name starts at cb - 4
        // and the path at cb - 17, right behind the record.
        pEnd -= n;
        std::memcpy(pEnd, rgsz[i], n);
        *rgpField[i] = pEnd;
    }
    pShare->fType = pTemplate->fType;
    pShare->fBrowseable = pTemplate->fBrowseable;
    pShare->ftpDisable = pTemplate->ftpDisable;
    pShare->status = pTemplate->status;
    pShare->lenEncKey = pTemplate->lenEncKey;
    pShare->cbAlloc = pShare->cbSize = int32_t(cb);
    return pShare;
}
