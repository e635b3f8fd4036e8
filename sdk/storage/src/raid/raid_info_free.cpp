/*
 * Frees an array record together with its members; null does nothing.
 */
#include <cstdlib>

#include "raid_internal.h"

void KESTRAIDInfoFree(RAID_INFO *pInfo)
{
    if (pInfo == nullptr)
        return;
    KESTRAIDDiskListFree(pInfo->pDisks);
    free(pInfo);
}
