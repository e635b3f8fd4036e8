/*
 * Tells whether an md array is running: 1 when the driver answers for it, 0 when it reports no
 * such device, -1 for any other failure, including a path that does not open.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/plat_md.h"
#include "raid_internal.h"

int KESTRAIDIsDetected(const char *szMdPath)
{
    if (szMdPath == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    int fd = KPlatMdOpen(szMdPath);
    if (fd < 0) {
        syslog(LOG_DEBUG, "%s:%d Failed to open %s, errno=%m", KLIB_SRC, __LINE__, szMdPath);
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    mdu_array_info_t ai;
    int rc = 1;
    if (KESTRAIDIoctlInfo(fd, &ai) != 0) {
        // The 0 case still leaves ERR_NO_DEVICE set as the library error.
        rc = KLIBCErrGet() == ERR_NO_DEVICE ? 0 : -1;
        if (rc < 0)
            syslog(LOG_DEBUG, "%s:%d Failed to ioctl %s, errno=0X%X", KLIB_SRC, __LINE__, szMdPath, KLIBCErrGet());
    }
    KPlatMdClose(fd);
    return rc;
}
