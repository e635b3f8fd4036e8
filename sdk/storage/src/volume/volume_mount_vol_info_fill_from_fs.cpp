/*
 * Fills a volume record from the file system mounted at a path, taking number and class from the
 * parsed path. A failed lookup and a missing mount both give -1 with ERR_NO_DEVICE. With a null
 * pInfo the call only tests for a mount.
 */
#include <cstdio>
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/fs.h"
#include "kest/volume.h"

int MountVolInfoFillFromFS(const char *szMountPath, const KESTVOLPATH *pVolPath, KESTVOLINFO *pInfo)
{
    FS_INFO *fs = nullptr;
    int rc = FSInfoGet(szMountPath, &fs);
    if (rc < 0) {
        syslog(LOG_ERR, "%s:%d Failed to FSInfoGet (%s)", KLIB_SRC, __LINE__, szMountPath);
        KLIB_ERR(ERR_NO_DEVICE);
        return -1;
    }
    if (rc == 0 || fs == nullptr) {
        // The record is cleared only once a mount is found, so here just writable changes and the
        // other fields keep their old values.
        if (pInfo != nullptr)
            pInfo->writable = 0;
        KLIB_ERR(ERR_NO_DEVICE);
        return -1;
    }
    if (pInfo != nullptr) {
        memset(pInfo, 0, sizeof(*pInfo));
        pInfo->number = pVolPath->number;
        pInfo->volClass = pVolPath->volClass;
        pInfo->containerType = 8;
        pInfo->mounted = 1;
        snprintf(pInfo->mountPath, sizeof(pInfo->mountPath), "%.31s", szMountPath);
        snprintf(pInfo->device, sizeof(pInfo->device), "%.31s", fs->szDevice);
        pInfo->availBytes = fs->availBytes;
        pInfo->totalBytes = fs->totalBytes;
        pInfo->fsType = fs->type;
        pInfo->writable = fs->access == FS_ACCESS_RW ? 1 : 0;
    }
    FSInfoFree(fs);
    return 0;
}
