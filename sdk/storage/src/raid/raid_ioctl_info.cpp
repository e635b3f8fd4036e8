/*
 * Asks the md driver for the array information; on failure the library error is ERR_NO_DEVICE for
 * an array that is not running.
 */
#include "kest/err.h"
#include "kest/plat_md.h"
#include "raid_internal.h"

int KESTRAIDIoctlInfo(int fd, mdu_array_info_t *pInfo)
{
    if (pInfo == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (KPlatMdGetArrayInfo(fd, pInfo) == 0)
        return 0;
    return kraid::MdRequestFailed(KLIB_SRC, __LINE__, "Failed to ioctl for raid status");
}
