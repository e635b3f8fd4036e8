#include <cstring>

#include "bdb_internal.h"
#include "kest/str.h"

int KLIBCBdbDbtCopyout(const DBT *pDbt, int fScramble, char **ppBuf, size_t *pcbBuf)
{
    if (nullptr == pDbt || nullptr == ppBuf || nullptr == pcbBuf) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // One byte more than the record, so that texts always end in a NUL.
    if (0 != KLIBCCheckAndRealloc(ppBuf, pcbBuf, pDbt->size + 1)) {
        syslog(LOG_ERR, "%s:%d KLIBCCheckAndRealloc failed. kesterr=0x%04X", KLIB_SRC, __LINE__,
               KLIBCErrGet());
        return -1;
    }
    if (fScramble) {
        size_t cb = *pcbBuf;
        if (0 != KLIBCBdbDbtEncode(pDbt, reinterpret_cast<uint8_t *>(*ppBuf), &cb))
            return -1;
    } else {
        // A key is a text: copy up to its first NUL, fill the rest with NULs.
        memset(*ppBuf, 0, *pcbBuf);
        const char *pSrc = static_cast<const char *>(pDbt->data);
        size_t cb = pSrc ? strnlen(pSrc, pDbt->size) : 0;
        if (cb)
            memcpy(*ppBuf, pSrc, cb);
    }
    *pcbBuf = pDbt->size;
    return 0;
}
