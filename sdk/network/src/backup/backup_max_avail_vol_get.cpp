/*
 * Finds the mounted, writable volume with the most available space and returns a copy of its mount
 * path, or null when there is none.
 */
#include <unistd.h>

#include "kest/backup.h"
#include "kest/str.h"
#include "kest/volume.h"

char *KESTBkpMaxAvailVolGet(void)
{
    KESTVOLINFOLIST *pList = KESTMountVolInfoEnum(0);
    const KESTVOLINFO *pBest = nullptr;
    for (const KESTVOLINFOLIST *p = pList; p != nullptr; p = p->next) {
        const KESTVOLINFO &v = p->info;
        if (v.mounted != 1 || access(v.mountPath, W_OK) != 0) continue;
        // ">=": a tie goes to the later volume.
        if (pBest == nullptr || v.availBytes >= pBest->availBytes) pBest = &v;
    }
    char *szPath = nullptr;
    if (pBest != nullptr) {
        // pBest points into the list, so the path is copied before the list is freed.
        szPath = KLIBCStrGet("%s", pBest->mountPath);
        if (szPath == nullptr) BkpSyslog(0, 0, "%s:%d Out of memory.", KLIB_SRC, __LINE__);
    }
    KESTMountVolInfoListFree(pList);
    return szPath;
}
