/*
 * Creates a snapshot origin on the given device and writes the origin's device path to szOut. The
 * path is looked up from the space's path once the origin is created, not derived from the input
 * device.
 */
#include <cstdio>
#include <syslog.h>

#include "kest/err.h"
#include "kest/snapshot.h"
#include "kest/vspace.h"

int SnapshotOrg_Create(const VSPACE_CREATE_INPUT *pIn, char szOut[128])
{
    if (pIn == nullptr || pIn->space == nullptr || pIn->device == nullptr || szOut == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (SnapshotOriginCreateForSpace(pIn->space, pIn->device) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to create snapshot-origin of %s is failed", KLIB_SRC, __LINE__, pIn->device);
        return -1;
    }
    char *dev = SnapshotOriginDevPathGet(pIn->space->path);
    int n = dev != nullptr ? snprintf(szOut, 128, "%s", dev) : -1;
    SnapshotOriginNameFree(dev);
    // n is -1 without a path, and 128 or more when it was cut: 127 characters still fit.
    if (n < 0 || n >= 128) {
        szOut[0] = '\0';
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    return 0;
}
