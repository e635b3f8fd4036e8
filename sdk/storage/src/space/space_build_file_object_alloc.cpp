/*
 * Allocates an empty build record with its two device lists. Either all three allocations succeed
 * or the caller gets null.
 */
#include <cstdlib>
#include <syslog.h>

#include "kest/err.h"
#include "kest/space.h"

SPACE_BUILD *KESTSpaceBuildFileObjectAlloc(void)
{
    auto *pRecord = static_cast<SPACE_BUILD *>(calloc(1, sizeof(SPACE_BUILD)));
    if (pRecord == nullptr) {
        syslog(LOG_DEBUG, "%s:%d Failed to alloc space building object, errno=%m", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    pRecord->building_devices = KLIBCSzListAlloc(64);
    pRecord->disks = KLIBCSzListAlloc(64);
    if (pRecord->building_devices == nullptr || pRecord->disks == nullptr) {
        syslog(LOG_DEBUG, "%s:%d Failed to alloc space building device, errno=0x%X", KLIB_SRC, __LINE__,
               KLIBCErrGet());
        // The record was zeroed, so a list that could not be allocated is null when the half-built
        // record is freed.
        KESTSpaceBuildFileObjectFree(pRecord);
        return nullptr;
    }
    return pRecord;
}
