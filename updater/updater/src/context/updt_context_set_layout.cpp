/*
 * Puts a partition layout into the shared gUpdt context. The arguments are checked before the
 * first write, so a refused call leaves the old layout whole. The rows are copied but pDevMap is
 * kept as a pointer, so the map must outlive its use through gUpdt.
 */
#include <cstring>

#include "kest/err.h"
#include "kest/updt_context.h"

int UPDTContextSetLayout(const UPDTPATCHINFO *pTable, int nRows, const UPDTDEVMAP *pDevMap,
                         const char *szFisDevice)
{
    if (!KLIB_ARG_OK(nRows >= 0 && nRows <= UPDT_PATCH_MAX) || !KLIB_ARG_OK(KLIB_NULL != pTable || 0 == nRows))
        return -1;
    // Using >= leaves room for the terminating null that strcpy() writes.
    if (szFisDevice != nullptr && strlen(szFisDevice) >= sizeof gUpdt.szDevMtdPartition) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    // Clears the whole table, so a shorter layout leaves no rows of an earlier one behind it.
    memset(gUpdt.patchInfo, 0, sizeof gUpdt.patchInfo);
    if (nRows > 0)
        memcpy(gUpdt.patchInfo, pTable, sizeof *pTable * size_t(nRows));
    gUpdt.patchCount = nRows;
    gUpdt.pDevMap = pDevMap;
    strcpy(gUpdt.szDevMtdPartition, szFisDevice != nullptr ? szFisDevice : "");
    return 0;
}
