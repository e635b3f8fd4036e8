/*
 * Counts the internal and expansion-unit disks of a list and classes the set as internal,
 * expansion or mixed. Unreadable paths and disks of other classes are passed over, so they do not
 * affect the answer.
 */
#include <syslog.h>

#include "kest/disk.h"
#include "kest/space.h"

int KESTSpaceDiskListContainerType(const KLIBSZLIST *pDisks, SPACE_DISK_CONTAINER *pResult)
{
    if (pDisks == nullptr || pResult == nullptr) {
        syslog(LOG_DEBUG, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        return -1;
    }
    uint32_t internal = 0, expansion = 0;
    for (int i = 0; i < pDisks->nItem; ++i) {
        const char *path = KLIBCSzListGet(pDisks, i);
        DISK_PATH_INFO pos;
        if (path == nullptr || KESTDiskPathParse(path, &pos) != 0) {
            syslog(LOG_DEBUG, "%s:%d Bad disk path: %s", KLIB_SRC, __LINE__, path != nullptr ? path : "");
            continue;
        }
        if (pos.diskClass == DISK_CLASS_INTERNAL)
            ++internal;
        else if (pos.diskClass == DISK_CLASS_EUNIT)
            ++expansion;
    }
    // Stored before the check below, so a caller given -1 for want of disks still finds both
    // counts at 0, while container_type stays as it was.
    pResult->internal = internal;
    pResult->expansion = expansion;
    if (internal == 0 && expansion == 0) {
        syslog(LOG_DEBUG, "%s:%d Impossible!! internal/ebox disk Count are both 0", KLIB_SRC, __LINE__);
        return -1;
    }
    if (internal == 0)
        pResult->container_type = SPACE_CONTAINER_EXPANSION;
    else if (expansion == 0)
        pResult->container_type = SPACE_CONTAINER_INTERNAL;
    else
        pResult->container_type = SPACE_CONTAINER_MIXED;
    return 0;
}
