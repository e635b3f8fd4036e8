/*
 * Deletes the layers recorded for a space, walking the layer table backwards, then removes the
 * space's status entry. Nothing is reloaded afterwards, so the device returned is that of the bare
 * space. The first layer that fails ends the run, with the status entry left in place.
 */
#include <cstdlib>
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "vspace_internal.h"

int KESTVirtualSpaceDeleteAll(SPACE_INFO *pSpace, char *szOut, int cbOut)
{
    if (pSpace == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char *szUuid = nullptr;
    KLIBSZHASH *pHash = nullptr;
    if (KESTVirtualSpaceCommonInputGet(pSpace, &szUuid, &pHash) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get space info [0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
        return -1;
    }
    // The answer is known now: a buffer it does not fit is refused before
    // any layer is gone.
    const char *szSpace = KLIBCSzHashGetValue(pHash, "SPACE");
    if (szSpace == nullptr)
        szSpace = pSpace->device;
    // The terminating zero needs room as well: "/dev/md2" has 8 characters, so cbOut = 8 is
    // refused and 9 is enough. A null or empty output buffer just means no answer is wanted.
    if (szOut != nullptr && cbOut >= 1 && std::strlen(szSpace) >= size_t(cbOut)) {
        KESTVirtualSpaceCommonInputFree(szUuid, pHash);
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    const VSPACE_LAYER_OP *table = kvspace::LayerTable();
    for (int i = kvspace::LayerRowCount() - 1; i >= 0; --i) {
        const char *szDev = KLIBCSzHashGetValue(pHash, table[i].name);
        if (szDev == nullptr)
            continue;
        VSPACE_DELETE_INPUT in = {szDev, pSpace};
        // Only a negative result is a failure; zero and positive codes let the walk go on.
        int rc = table[i].Delete != nullptr ? table[i].Delete(&in) : VSPACE_LAYER_NOT_APPLICABLE;
        if (rc < 0) {
            syslog(LOG_ERR, "%s:%d Failed to delete [%s]", KLIB_SRC, __LINE__, table[i].name);
            KESTVirtualSpaceCommonInputFree(szUuid, pHash);
            KLIB_ERR(ERR_SYSTEM);
            return -1;
        }
    }
    int rc = KESTVirtualSpaceLayerDelete(szUuid, 1);
    if (rc == 0 && szOut != nullptr && cbOut >= 1)
        rc = kvspace::DevCopy(szSpace, szOut, cbOut);
    // szSpace may point into the hash, so the hash has to outlive the copy above.
    KESTVirtualSpaceCommonInputFree(szUuid, pHash);
    return rc != 0 ? -1 : 0;
}
