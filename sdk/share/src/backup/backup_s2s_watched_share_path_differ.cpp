/*
 * Compares two share records through S2SPathsCompare and drops the paths it fills in; a null
 * record or path gives -1.
 */
#include <string>

#include "backup_s2s_internal.h"
#include "kest/backup_s2s.h"
#include "kest/err.h"

int KESTBackupS2SWatchedSharePathDiffer(const KESTSHARE *pOld, const KESTSHARE *pNew)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pOld && KLIB_NULL != pNew && KLIB_NULL != pOld->szPath &&
                     KLIB_NULL != pNew->szPath)) {
        return -1;
    }
    std::string oldPath, newPath;
    return kbkp::S2SPathsCompare(pOld, pNew, &oldPath, &newPath);
}
