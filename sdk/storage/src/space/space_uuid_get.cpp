/*
 * Picks the string that identifies a space, by its space type and device type: the device name
 * itself, the uuid of its logical volume, of its array or of its volume group. Whichever is chosen
 * passes through UuidCopy, so the caller gets a heap copy to free, or NULL.
 */
#include <cstdlib>
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/lvm.h"
#include "kest/space.h"

namespace {

// An empty uuid (an array or group recorded without one) names no space:
// as a key it would be an empty key of the status file.
char *UuidCopy(const char *szUuid)
{
    if (szUuid == nullptr || *szUuid == '\0') {
        KLIB_ERR(ERR_NOT_FOUND);
        return nullptr;
    }
    char *copy = strdup(szUuid);
    if (copy == nullptr)
        KLIB_ERR(ERR_OUT_OF_MEMORY);
    return copy;
}

// The uuid is read into a local buffer first; UuidCopy then refuses an empty one and makes the
// copy that outlives this call.
char *LvUuid(const char *szDevice)
{
    char szUuid[256] = "";
    if (KESTLVMLVUUIDGet(szDevice, szUuid, sizeof(szUuid)) != 0)
        return nullptr;
    return UuidCopy(szUuid);
}

}  // namespace

char *KESTSpaceUUIDGet(const SPACE_INFO *pSpace)
{
    if (pSpace == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    switch (pSpace->space_type) {
    case SPACE_TYPE_VOLUME:
    case SPACE_TYPE_ISCSI:
    case SPACE_TYPE_SSD_CACHE:
    case SPACE_TYPE_UNUSED:
        if (pSpace->device_type == 3)  // a disk partition names itself
            return UuidCopy(pSpace->device);
        if (pSpace->device_type == 1)
            return LvUuid(pSpace->device);
        // When the space's device is the pool device itself, no logical volume is asked for: the
        // first array in the list gives the uuid.
        if (strcmp(pSpace->device, pSpace->pool_device) == 0) {
            if (pSpace->raids == nullptr || pSpace->raids->pInfo == nullptr) {
                KLIB_ERR(ERR_NOT_FOUND);
                return nullptr;
            }
            return UuidCopy(pSpace->raids->pInfo->uuid);
        }
        return LvUuid(pSpace->device);
    case SPACE_TYPE_POOL:
        if (pSpace->vg == nullptr) {
            KLIB_ERR(ERR_NOT_FOUND);
            return nullptr;
        }
        return UuidCopy(pSpace->vg->uuid);
    default:
        syslog(LOG_ERR, "%s:%d Unknown space type: [%s]/[%d]", KLIB_SRC, __LINE__, pSpace->device,
               int(pSpace->space_type));
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
}
