#include "kest/file_lock.h"

#include "file_lock_table.h"
#include "kest/err.h"

using klib_lock::gLockTable;

// Closing the child's copies leaves the parent's flock in place: the lock
// belongs to the open file, which the parent still has open.
int KLIBCFileLockCloseAll(void)
{
    int ret = 0;
    for (KLIBFILELOCK *row = gLockTable; row->bit != 0; ++row) {
        row->count = 0;
        if (row->fp != nullptr) {
            if (fclose(row->fp) != 0) {
                KLIB_ERR(ERR_UNLOCK_FAILED);
                ret = -1;
            }
            row->fp = nullptr;
        }
    }
    // The streams kept after a release are the parent's open files too.
    klib_lock::CloseKept();
    return ret;
}
