/*
 * Asks the md driver for the array's size in bytes; *pcbBytes is written on success alone, so a
 * failure keeps its old value.
 */
#include "kest/err.h"
#include "kest/plat_md.h"
#include "raid_internal.h"

int KESTRAIDIoctlSize(int fd, uint64_t *pcbBytes)
{
    if (pcbBytes == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    uint64_t bytes = 0;
    if (KPlatMdGetSize(fd, &bytes) != 0)
        return kraid::MdRequestFailed(KLIB_SRC, __LINE__, "Failed to ioctl for raid size");
    *pcbBytes = bytes;
    return 0;
}
