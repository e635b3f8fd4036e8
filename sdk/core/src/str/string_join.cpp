/*
 * Joins the non-null items of an array with a separator into a heap buffer that the caller keeps
 * and may pass again. The needed size is measured first, the buffer is grown if it is too small,
 * and the items are then copied in order. Null items get no separator, while empty strings still
 * do.
 */
#include <cstdlib>
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/str.h"

int KLIBStrJoin(const char *const *rgszItems, int cItems, const char *szSep, char **ppszBuf, size_t *pcbBuf)
{
    if (rgszItems == nullptr || cItems < 1 || szSep == nullptr || ppszBuf == nullptr || pcbBuf == nullptr ||
        (*ppszBuf != nullptr && *pcbBuf < 1)) {
        syslog(LOG_ERR, "%s:%d Bad parameters!!", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    size_t cchSep = std::strlen(szSep), cchTotal = 0;
    // Counts a separator after the last item too, a small surplus: "a" and "b" with "," count 4,
    // though the text is 3 long.
    for (int i = 0; i < cItems; ++i)
        if (rgszItems[i] != nullptr) cchTotal += std::strlen(rgszItems[i]) + cchSep;
    if (cchTotal == 0) {
        syslog(LOG_ERR, "%s:%d The input array is empty!!", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (*ppszBuf == nullptr || *pcbBuf < cchTotal + 1) {
        // A null *ppszBuf makes this a plain allocation. On failure the old buffer is already
        // freed, hence the reset below.
        auto *p = static_cast<char *>(reallocf(*ppszBuf, cchTotal + 1));
        *ppszBuf = p;
        if (p == nullptr) {
            *pcbBuf = 0;
            syslog(LOG_ERR, "%s:%d Out of memory!!", KLIB_SRC, __LINE__);
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        *pcbBuf = cchTotal + 1;
    }
    char *q = *ppszBuf;
    // Zeroing supplies the terminator, as the copies below write none. It also erases the old
    // contents, so no item may lie in this buffer.
    std::memset(q, 0, *pcbBuf);
    // Every entry is followed by the separator except the last one.
    bool fFirst = true;
    for (int i = 0; i < cItems; ++i) {
        if (rgszItems[i] == nullptr) continue;
        if (!fFirst) {
            std::memcpy(q, szSep, cchSep);
            q += cchSep;
        }
        fFirst = false;
        size_t cch = std::strlen(rgszItems[i]);
        std::memcpy(q, rgszItems[i], cch);
        q += cch;
    }
    return 0;
}
