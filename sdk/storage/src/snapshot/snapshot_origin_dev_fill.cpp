/*
 * Walks a space list and records the origin node of each volume that has one in /dev/mapper.
 */
#include <cstdio>
#include <sys/stat.h>

#include "kest/err.h"
#include "kest/snapshot.h"

int SnapshotOriginDevFill(SPACE_INFO *pList)
{
    if (pList == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    for (SPACE_INFO *p = pList; p != nullptr; p = p->next) {
        if (p->space_type != SPACE_TYPE_VOLUME)
            continue;
        char *szPath = SnapshotOriginDevPathGet(p->path);
        struct stat st;
        // stat follows links, so a link to a block device counts too. Without such a node the
        // field keeps its former value.
        if (szPath != nullptr && stat(szPath, &st) == 0 && S_ISBLK(st.st_mode))
            snprintf(p->snapshot_origin_device, sizeof(p->snapshot_origin_device), "%s", szPath);
        SnapshotOriginNameFree(szPath);
    }
    return 0;
}
