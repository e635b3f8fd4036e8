#include <errno.h>

#include "bdb_internal.h"

int KLIBCBdbCursorGet(KLIBBDB *pDb, int fSkipMeta, char **ppKey, size_t *pcbKey, char **ppValue,
                      size_t *pcbValue)
{
    if (nullptr == pDb || nullptr == pDb->pDb || nullptr == ppKey || nullptr == pcbKey ||
        nullptr == ppValue || nullptr == pcbValue) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    for (;;) {
        static const unsigned int kSeqFlag[] = {0, R_CURSOR, R_FIRST, R_LAST, R_NEXT, R_PREV};
        unsigned int mode = pDb->uiCursorMode;
        if (mode < KLIBBDB_CURSOR_SET || mode > KLIBBDB_CURSOR_PREV) {
            KLIB_ERR(ERR_BAD_PARAMETERS);
            return -1;
        }
        DBT key = {};
        DBT data = {};
        if (KLIBBDB_CURSOR_SET == mode) {
            if (nullptr == *ppKey || 0 == *pcbKey) {
                KLIB_ERR(ERR_BAD_PARAMETERS);
                return -1;
            }
            KLIBCBdbDbtSet(&key, *ppKey, *pcbKey);
        }
        int r = pDb->pDb->seq(pDb->pDb, &key, &data, kSeqFlag[mode]);
        if (RET_SPECIAL == r) {
            KLIB_ERR(ERR_DB_END);
            return -1;
        }
        if (RET_SUCCESS != r) {
            KBDB_FAILED(KBDB_SEQ, errno);
            return -1;
        }
        if (0 != KLIBCBdbDbtCopyout(pDb, &key, 0, ppKey, pcbKey) ||
            0 != KLIBCBdbDbtCopyout(pDb, &data, 1, ppValue, pcbValue))
            return -1;
        if (1 != fSkipMeta || '#' != (*ppKey)[0])
            return 0;
        // Skip a metadata record: a positioning read carries on forward, so
        // that the same record is never read again.
        if (KLIBBDB_CURSOR_FIRST == mode || KLIBBDB_CURSOR_SET == mode)
            pDb->uiCursorMode = KLIBBDB_CURSOR_NEXT;
        else if (KLIBBDB_CURSOR_LAST == mode)
            pDb->uiCursorMode = KLIBBDB_CURSOR_PREV;
    }
}
