#include <cerrno>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/file.h"
#include "kestcore/file_rewrite.h"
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
    } else {
        // A file gone cannot be archived again by a rerun (no file: nothing to
        // do), so the archive follows first: the file emptied, the empty file
        // archived, then removed. A kill leaves the rows in both, or an empty
        // file the rerun removes.
        if (archive != 0) {
            kfile::FileRewrite rw;
            uint32_t err = rw.Start(VSPACE_LAYER_STATUS_FILE, true);
            if (err == 0)
                err = rw.Commit();
            if (err != 0) {
                KLIB_ERR(err);
                rc = -1;
            } else if (VirtualSpaceLayerArchive() != 0) {
                rc = -1;
            }
        }
        if (rc == 0 && unlink(VSPACE_LAYER_STATUS_FILE) != 0 && errno != ENOENT) {
            KLIB_ERR(ERR_SYSTEM);
            rc = -1;
        }
        KESTVirtualSpaceLayerUnlock(&lock);
        return rc;
    }
    // Under the lock still, as the change itself (see KESTVirtualSpaceLayerSet).
    if (rc == 0 && archive != 0 && VirtualSpaceLayerArchive() != 0)
        rc = -1;
    KESTVirtualSpaceLayerUnlock(&lock);
    return rc;
}
