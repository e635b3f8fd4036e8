#include <cstdlib>
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/file.h"
#include "vspace_internal.h"

namespace {

bool OnlySpaceAndReference(const KLIBSZHASH *pHash)
{
    return pHash->nItems == 2 && KLIBCSzHashGetValue(pHash, "SPACE") != nullptr &&
           KLIBCSzHashGetValue(pHash, "REFERENCE") != nullptr;
}

}  // namespace

int KESTVirtualSpaceLayerSet(const char *szUuid, KLIBSZHASH *pHash)
{
    // The uuid is the line's key: nothing that would end or split it.
    if (szUuid == nullptr || pHash == nullptr || *szUuid == '\0' || strpbrk(szUuid, "=\"\r\n") != nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (pHash->nItems == 0)
        return 0;
    char *szEntry = KESTVirtualSpaceLayerEntryToStr(pHash);
    if (szEntry == nullptr)
        return -1;
    if (kvspace::StatusFileCheck(KLIB_SRC, VSPACE_LAYER_STATUS_FILE) < 0) {
        free(szEntry);
        return -1;
    }
    FILE *lock = nullptr;
    if (KESTVirtualSpaceLayerLock(VSPACE_LAYER_LOCK_EXCLUSIVE, &lock) != 0) {
        KLIB_ERR(ERR_LOCK_FAILED);
        free(szEntry);
        return -1;
    }
    int rc = 0;
    if (OnlySpaceAndReference(pHash)) {
        // No layer left: the space loses its line; no line is no failure.
        int ret = KLIBCFileRemoveKey(VSPACE_LAYER_STATUS_FILE, szUuid);
        if (ret < 0 && KLIBCErrGet() != ERR_NOT_FOUND &&
            kvspace::StatusFileCheck(KLIB_SRC, VSPACE_LAYER_STATUS_FILE) != 0) {
            syslog(LOG_ERR, "%s:%d failed to remove key (%s) of %s. ret = %d [0x%04X %s:%d]", KLIB_SRC, __LINE__,
                   szUuid, VSPACE_LAYER_STATUS_FILE, ret, KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
            rc = -1;
        }
    } else if (KLIBCFileSetKeyValue(VSPACE_LAYER_STATUS_FILE, szUuid, szEntry, "%s=\"%s\"\n") < 0) {
        syslog(LOG_ERR, "%s:%d failed to set key value (%s/%s) into %s. [0x%04X %s:%d]", KLIB_SRC, __LINE__,
               szUuid, szEntry, VSPACE_LAYER_STATUS_FILE, KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
        rc = -1;
    }
    // Archived under the lock still: a change made between the release and
    // the archive would be overwritten by this change's older copy.
    if (rc == 0 && VirtualSpaceLayerArchive() != 0) {
        syslog(LOG_ERR, "%s:%d failed to archive layer file for space[%s]. [0x%04X %s:%d]", KLIB_SRC, __LINE__,
               szUuid, KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
        rc = -1;
    }
    KESTVirtualSpaceLayerUnlock(&lock);
    free(szEntry);
    return rc;
}
