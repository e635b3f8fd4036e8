#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "bdb_internal.h"
#include "kest/str.h"

// No record is longer than what was in the file at open plus what this handle
// put since; else the store file has grown by another handle's writes.
bool KLIBCBdbRecordFits(const KLIBBDB *pDb, size_t cb)
{
    if (uint64_t(cb) <= pDb->ullMaxRecord)
        return true;
    struct stat st;
    int fd = pDb->pDb ? pDb->pDb->fd(pDb->pDb) : -1;
    return fd >= 0 && 0 == fstat(fd, &st) && uint64_t(cb) <= uint64_t(st.st_size);
}

int KLIBCBdbDbtCopyout(const KLIBBDB *pDb, const DBT *pDbt, int fScramble, char **ppBuf, size_t *pcbBuf)
{
    if (nullptr == pDb || nullptr == pDbt || nullptr == ppBuf || nullptr == pcbBuf) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // A size from a damaged page: never allocate, clear or scramble over it.
    // 0xFFFFFFFF also wraps the terminating byte's + 1 on a 32-bit build.
    if (pDbt->size >= UINT32_MAX || (nullptr == pDbt->data && 0 != pDbt->size) ||
        !KLIBCBdbRecordFits(pDb, pDbt->size)) {
        syslog(LOG_ERR, "%s:%d record of %zu bytes is longer than its store, refused.", KLIB_SRC, __LINE__,
               pDbt->size);
        KLIB_ERR(ERR_DB_GET);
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
