/*
 * Puts a member at the head of a list, overwriting its next pointer; the list then owns it.
 */
#include "kest/err.h"
#include "raid_internal.h"

void KESTRAIDDiskListPush(RAID_DISK **ppList, RAID_DISK *pDisk)
{
    if (ppList == nullptr || pDisk == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return;
    }
    pDisk->next = *ppList;
    *ppList = pDisk;
}
