/*
 * Writes a block record to the disks behind a space. The disk list is fetched and freed here, and
 * any failure comes back as -1.
 */
#include <syslog.h>

#include "kest/space.h"
#include "space_internal.h"

int KESTSpaceBlockSet(const SPACE_INFO *pSpace, const KEST_BLOCK *pBlock)
{
    if (pSpace == nullptr || pBlock == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        return -1;
    }
    KLIBSZLIST *disks = kspace::SpaceDisksGet(KLIB_SRC, pSpace);
    if (disks == nullptr)
        return -1;
    int rc = KESTSpaceDiskBlockSet(disks, pBlock);
    if (rc != 0)
        syslog(LOG_ERR, "%s:%d Failed to set disk block of space '%s'", KLIB_SRC, __LINE__, pSpace->device);
    KLIBCSzListFree(disks);
    return rc != 0 ? -1 : 0;
}
