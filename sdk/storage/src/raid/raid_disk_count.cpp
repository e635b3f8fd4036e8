/*
 * Counts the members whose state shares a bit with the mask, so one mask can cover several states;
 * a null list is an error and gives 0.
 */
#include "kest/err.h"
#include "raid_internal.h"

int KESTRAIDDiskCount(RAID_DISK *pList, uint32_t mask)
{
    if (pList == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return 0;
    }
    int n = 0;
    for (RAID_DISK *d = pList; d != nullptr; d = d->next)
        n += (d->state & mask) != 0;
    return n;
}
