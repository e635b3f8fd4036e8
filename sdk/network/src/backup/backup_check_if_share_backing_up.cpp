/*
 * Marks the shares as restoring unless a live process is backing one up.
 */
#include "backup_util_internal.h"
#include "kest/backup.h"

int KESTCheckIfShareBackingUp(const KLIBSZLIST *pShares)
{
    return KESTCheckIfShareRestoring(pShares, kbkp::kStateRestoring, kbkp::kStateBackingUp);
}
