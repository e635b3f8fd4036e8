/*
 * Finds a partition's index in the raw table by decoding one entry at a time and comparing names
 * without regard to case; the first match wins, and -1 comes with an error code set.
 */
#include <strings.h>
#include <syslog.h>

#include "kest/err.h"
#include "updt_flash_internal.h"

int GetIdxByName(const char *szPart, const void *pFis, int nEntries)
{
    if (szPart == nullptr || pFis == nullptr) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    for (int i = 0; i < nEntries; ++i) {
        UPDTFISENTRY entry;
        UPDTFisDecode(FisEntryAt(pFis, i), &entry);
        if (strcasecmp(entry.name, szPart) == 0)
            return i;
    }
    syslog(LOG_ERR, "%s(%d): unknown partition name [%s]", __func__, __LINE__, szPart);
    KLIB_ERR(ERR_NOT_FOUND);
    return -1;
}
