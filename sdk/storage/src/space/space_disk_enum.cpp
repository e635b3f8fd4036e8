/*
 * Collects the whole disks beneath a space into the caller's list and returns the list's length,
 * entries present on entry included. Device type 3 takes the disk from the device itself, other
 * types from the members of the arrays.
 */
#include <syslog.h>

#include "kest/disk.h"
#include "kest/space.h"

int KESTSpaceDiskEnum(const SPACE_INFO *pSpace, KLIBSZLIST **ppDisks)
{
    if (pSpace == nullptr || ppDisks == nullptr || *ppDisks == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        return -1;
    }
    KLIBCSzListSort(*ppDisks, KLIBSZLIST_SORT_BYTE);
    char whole[64];
    if (pSpace->device_type == 3) {
        if (KESTDiskPartitionNumRemove(pSpace->device, whole, sizeof whole) != 0 ||
            KLIBCSzListPush(ppDisks, whole) < 0)
            return -1;
        return (*ppDisks)->nItem;
    }
    for (const RAID_INFO_LIST *n = pSpace->raids; n != nullptr; n = n->next) {
        for (const RAID_DISK *d = n->pInfo != nullptr ? n->pInfo->pDisks : nullptr; d != nullptr; d = d->next) {
            // A member left out would keep its old block.
            if (KESTDiskPartitionNumRemove(d->path, whole, sizeof whole) != 0)
                return -1;
            // Two partitions of one disk, such as sda1 and sda2 in different arrays, give one
            // entry.
            if (KLIBCSzListFind(*ppDisks, whole) < 0 && KLIBCSzListPush(ppDisks, whole) < 0)
                return -1;
        }
    }
    return (*ppDisks)->nItem;
}
