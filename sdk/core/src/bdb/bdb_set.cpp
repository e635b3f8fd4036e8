/*
 * Stores one record, scrambling the value into a scratch buffer so that the caller's bytes stay as
 * they are; the key goes in as given.
 */
#include <errno.h>

#include <cstdlib>

#include "bdb_internal.h"

int KLIBCBdbSet(KLIBBDB *pDb, const void *pKey, size_t cbKey, const void *pValue, size_t cbValue)
{
    if (nullptr == pDb || nullptr == pDb->pDb || nullptr == pKey || 0 == cbKey || nullptr == pValue ||
        0 == cbValue) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Small values are scrambled on the stack; the record store is on hot paths.
    uint8_t rgbSmall[256];
    uint8_t *pbScratch = rgbSmall;
    if (cbValue > sizeof(rgbSmall)) {
        pbScratch = static_cast<uint8_t *>(calloc(1, cbValue));
        if (nullptr == pbScratch) {
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
    }
    int ret = -1;
    DBT key;
    DBT data;
    KLIBCBdbDbtSet(&key, pKey, cbKey);
    KLIBCBdbDbtSet(&data, pValue, cbValue);
    size_t cbScratch = cbValue;
    if (0 != KLIBCBdbDbtEncode(&data, pbScratch, &cbScratch))
        goto out;
    KLIBCBdbDbtSet(&data, pbScratch, cbScratch);
    // Metadata records stay single, also where duplicate keys are allowed.
    if ('#' == static_cast<const char *>(pKey)[0] && RET_ERROR == pDb->pDb->del(pDb->pDb, &key, 0)) {
        syslog(LOG_ERR, "%s:%d errno=%d/%m, db->del failed.", KLIB_SRC, __LINE__, errno);
        goto out;
    }
    // With flag 0 a store opened without R_DUP replaces the old record, while one with R_DUP adds
    // a second; hence the delete above for '#' keys, where an absent key is no error.
    if (RET_SUCCESS != pDb->pDb->put(pDb->pDb, &key, &data, 0)) {
        KBDB_FAILED(KBDB_PUT, errno);
        goto out;
    }
    // Keeps the bound on a plausible record length above what was just written: a 10-byte key with
    // a 300-byte value raises it by 310. Without this, a new large record could be refused when
    // read back.
    pDb->ullMaxRecord += uint64_t(cbKey) + cbValue;
    ret = 0;
out:
    if (pbScratch != rgbSmall)
        free(pbScratch);
    return ret;
}
