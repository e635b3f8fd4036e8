/*
 * Returns a newly allocated list of a space's disks, which the caller must free. Finding no disk
 * counts as failure, so the result is either null or holds at least one entry.
 */
#include <syslog.h>

#include "kest/err.h"
#include "space_internal.h"

namespace kspace {

KLIBSZLIST *SpaceDisksGet(const char *szSrc, const SPACE_INFO *pSpace)
{
    KLIBSZLIST *disks = KLIBCSzListAlloc(128);
    if (disks == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc space disks, errno=0x%X", szSrc, __LINE__, KLIBCErrGet());
        return nullptr;
    }
    if (KESTSpaceDiskEnum(pSpace, &disks) < 1) {
        syslog(LOG_ERR, "%s:%d Failed to enum disks of space '%s'", szSrc, __LINE__, pSpace->device);
        KLIBCSzListFree(disks);
        return nullptr;
    }
    return disks;
}

}  // namespace kspace
