#include <cerrno>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/file.h"
#include "vspace_internal.h"

int KESTVirtualSpaceLayerDelete(const char *szUuid, int archive)
{
    int present = kvspace::StatusFileCheck(KLIB_SRC, VSPACE_LAYER_STATUS_FILE);
    if (present <= 0)
        return present;  // nothing to delete, or a file that is not root's alone
    FILE *lock = nullptr;
    if (KESTVirtualSpaceLayerLock(VSPACE_LAYER_LOCK_EXCLUSIVE, &lock) != 0) {
        KLIB_ERR(ERR_LOCK_FAILED);
        return -1;
    }
    int rc = 0;
    if (szUuid != nullptr) {
        int ret = KLIBCFileRemoveKey(VSPACE_LAYER_STATUS_FILE, szUuid);
        if (ret < 0) {
            syslog(LOG_ERR, "%s:%d failed to remove key (%s) of %s. ret = %d [0x%04X %s:%d]", KLIB_SRC, __LINE__,
                   szUuid, VSPACE_LAYER_STATUS_FILE, ret, KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
            rc = -1;
        }
    } else if (unlink(VSPACE_LAYER_STATUS_FILE) != 0 && errno != ENOENT) {
        KLIB_ERR(ERR_SYSTEM);
        rc = -1;
    }
    KESTVirtualSpaceLayerUnlock(&lock);
    if (rc == 0 && archive != 0 && VirtualSpaceLayerArchive() != 0)
        return -1;
    return rc;
}
