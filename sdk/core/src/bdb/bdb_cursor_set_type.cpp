/*
 * Stores the mode for the next cursor read; the cursor itself does not move here.
 */
#include "bdb_internal.h"

int KLIBCBdbCursorSetType(KLIBBDB *pDb, unsigned int mode)
{
    if (nullptr == pDb || mode < KLIBBDB_CURSOR_SET || mode > KLIBBDB_CURSOR_PREV) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    pDb->uiCursorMode = mode;
    return 0;
}
