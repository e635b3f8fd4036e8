/*
 * Finds the volume a path lies on and copies its record. USB and eSATA paths are looked up
 * directly as mounts, while the other classes are searched in the enumerated list by the path's
 * first part. With a null pInfo the result only tells whether the volume exists.
 */
#include <climits>
#include <cstring>

#include "kest/err.h"
#include "kest/volume.h"

int KESTMountVolInfoGet(const char *szPath, KESTVOLINFO *pInfo)
{
    if (szPath == nullptr || szPath[0] != '/') {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KESTVOLPATH vp{};
    if (KESTVolumePathParse(szPath, &vp) != 1) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char first[PATH_MAX];
    if (VolumePathCut(szPath, 1, first, sizeof(first)) != 0)
        return -1;
    if (vp.volClass == KEST_VOLUME_CLASS_USB || vp.volClass == KEST_VOLUME_CLASS_ESATA) {
        // A disk is mounted one level down (/volumeUSB1/usbshare); else at the top.
        char two[PATH_MAX];
        // The deeper level goes first, and any failure there falls back to the top directory.
        if (VolumePathCut(szPath, 2, two, sizeof(two)) == 0 && MountVolInfoFillFromFS(two, &vp, pInfo) == 0)
            return 0;
        return MountVolInfoFillFromFS(first, &vp, pInfo);
    }
    // The enumeration also lists volumes that are not mounted, so success here does not imply a
    // mount; info.mounted tells.
    KESTVOLINFOLIST *list = KESTMountVolInfoEnum(0);
    int rc = -1;
    for (KESTVOLINFOLIST *n = list; n != nullptr; n = n->next) {
        if (strcmp(n->info.mountPath, first) == 0) {
            if (pInfo != nullptr)
                *pInfo = n->info;
            rc = 0;
            break;
        }
    }
    KESTMountVolInfoListFree(list);
    if (rc != 0)
        KLIB_ERR(ERR_NO_DEVICE);
    return rc;
}
