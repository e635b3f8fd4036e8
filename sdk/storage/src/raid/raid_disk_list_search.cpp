/*
 * Looks for a member on the same disk as the given path. Partition numbers are removed from both
 * sides first, so /dev/sda5 finds the member /dev/sda3.
 */
#include <cstring>

#include "kest/disk.h"
#include "kest/err.h"
#include "raid_internal.h"

int KESTRAIDDiskListSearch(RAID_DISK *pList, const char *szDevPath, RAID_DISK **ppDisk)
{
    if (szDevPath == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char want[64];
    if (KESTDiskPartitionNumRemove(szDevPath, want, sizeof want) != 0)
        return 0;
    for (RAID_DISK *d = pList; d != nullptr; d = d->next) {
        char disk[64];
        if (KESTDiskPartitionNumRemove(d->path, disk, sizeof disk) == 0 && strcmp(disk, want) == 0) {
            // Points into the list, not to a copy: it is valid as long as the list is.
            if (ppDisk != nullptr)
                *ppDisk = d;
            return 1;
        }
    }
    return 0;
}
