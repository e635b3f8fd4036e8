/*
 * Collects what the layer operations start from: the space's UUID and, if asked for, the hash of
 * its layers read from the status file. On success the caller owns what it asked for. On failure
 * the UUID is freed here, and so is the hash if it was allocated here.
 */
#include <cstdlib>
#include <syslog.h>

#include "kest/err.h"
#include "kest/vspace.h"

int KESTVirtualSpaceCommonInputGet(SPACE_INFO *pSpace, char **pszUuid, KLIBSZHASH **ppHash)
{
    if (pSpace == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char *szUuid = KESTSpaceUUIDGet(pSpace);
    if (szUuid == nullptr) {
        syslog(LOG_DEBUG, "%s:%d Failed to get uuid of space [%s]", KLIB_SRC, __LINE__, pSpace->device);
        return -1;
    }
    if (ppHash != nullptr) {
        KLIBSZHASH *pHash = *ppHash;
        // A null *ppHash asks for a new hash; one passed in is emptied and reused, and stays the
        // caller's even on failure.
        const bool mine = pHash == nullptr;
        if (mine) {
            pHash = KLIBCSzHashAlloc(1024);
            if (pHash == nullptr) {
                syslog(LOG_ERR, "%s:%d Failed to alloc list, [0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
                       KLIBCErrGetFile(), KLIBCErrGetLine());
                free(szUuid);
                return -1;
            }
        } else {
            KLIBCSzHashClear(pHash);
        }
        VSPACE_LAYER_KEY key = {szUuid, nullptr};
        int rc = KESTVirtualSpaceLayerGet(VSPACE_LAYER_STATUS_FILE, &key, &pHash, nullptr);
        // Only a missing entry falls back to the initial layers. Any other read error has to fail,
        // or existing layers would be taken for absent.
        if (rc != 0 && KLIBCErrGet() == ERR_NOT_FOUND)
            rc = KESTVirtualSpaceLayerInit(pSpace, &pHash);  // no line yet: SPACE and REFERENCE only
        else if (rc != 0)
            syslog(LOG_ERR, "%s:%d Failed to get vspace mapping list, [0x%04X %s:%d]", KLIB_SRC, __LINE__,
                   KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
        // The hash may have moved while it grew: the caller's pointer follows it.
        if (rc != 0) {
            // The caller's pointer is still null in this case, so it has nothing to free.
            if (mine)
                KLIBCSzHashFree(pHash);
            else
                *ppHash = pHash;
            free(szUuid);
            return -1;
        }
        *ppHash = pHash;
    }
    if (pszUuid != nullptr)
        *pszUuid = szUuid;
    else
        free(szUuid);
    return 0;
}
