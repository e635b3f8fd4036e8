/*
 * Makes sure a heap buffer holds at least cbNeed bytes, allocating or growing it through the
 * caller's pointer and size. A null *ppData means a first allocation, and then the incoming
 * *pcbAlloc is ignored. The size is never reduced, and growth may move the block, so older
 * pointers into it become invalid.
 */
#include <cerrno>
#include <cstdlib>
#include <malloc.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/str.h"

int KLIBCCheckAndRealloc(char **ppData, size_t *pcbAlloc, size_t cbNeed)
{
    if (ppData == nullptr || pcbAlloc == nullptr || cbNeed == 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (*ppData == nullptr) {
        *ppData = static_cast<char *>(std::calloc(1, cbNeed));
        // This first block comes zeroed from calloc; bytes gained by later growth are not cleared.
        if (*ppData == nullptr) {
            syslog(LOG_ERR, "%s:%d NULL == *ppData, NULL == malloc(%zd). errno=%d/%m", KLIB_SRC, __LINE__,
                   ssize_t(cbNeed), errno);
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        *pcbAlloc = cbNeed;
        return 0;
    }
    if (*pcbAlloc == 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (*pcbAlloc >= cbNeed) return 0;
    // The block may be larger than the size the caller kept (a store read
    // reports the record's length there): a cursor walk then reuses it.
    if (malloc_usable_size(*ppData) >= cbNeed) {
        *pcbAlloc = cbNeed;
        return 0;
    }
    size_t cbOld = *pcbAlloc;
    *ppData = static_cast<char *>(reallocf(*ppData, cbNeed));
    // reallocf has already freed the old block, so pointer and size are both reset and the old
    // contents are lost.
    if (*ppData == nullptr) {
        int err = errno;
        syslog(LOG_ERR, "%s:%d NULL != *ppData, cbNeed=[%zd] > *pcbAlloc=[%zd]. errno=%d/%m", KLIB_SRC, __LINE__,
               ssize_t(cbNeed), ssize_t(cbOld), err);
        *pcbAlloc = 0;
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    *pcbAlloc = cbNeed;
    return 0;
}
