/*
 * Makes a deep copy of an array record with its own member list, which the caller frees with
 * KESTRAIDInfoFree.
 */
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "raid_internal.h"

RAID_INFO *KESTRAIDInfoDup(const RAID_INFO *pInfo)
{
    if (pInfo == nullptr)
        return nullptr;
    RAID_INFO *copy = KESTRAIDInfoAlloc();
    if (copy == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to alloc, errno=%m", KLIB_SRC, __LINE__);
        return nullptr;
    }
    *copy = *pInfo;
    // The struct copy also took the source's list pointer; left in place, the cleanup below would
    // free the source's members.
    copy->pDisks = nullptr;
    // Members keep their order: the head member names the array's uuid and
    // partition for its callers.
    RAID_DISK **tail = &copy->pDisks;
    for (const RAID_DISK *d = pInfo->pDisks; d != nullptr; d = d->next) {
        RAID_DISK *n = KESTRAIDDiskListAlloc();
        if (n == nullptr) {
            syslog(LOG_ERR, "%s:%d failed to alloc, errno=%m", KLIB_SRC, __LINE__);
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            KESTRAIDInfoFree(copy);
            return nullptr;
        }
        *n = *d;
        // Ends the copy's list at every step, so freeing it half-built does not run on into the
        // source's members.
        n->next = nullptr;
        *tail = n;
        tail = &n->next;
    }
    return copy;
}
