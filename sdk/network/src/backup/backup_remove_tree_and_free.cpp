/*
 * Removes the tree at a path and then frees the path string, which the caller must not use again.
 */
#include "kest/backup.h"
#include "kest/str.h"

int KESTBkpRemoveTreeAndFree(char *szPath)
{
    if (szPath == nullptr) {
        BkpSyslog(0, 0, "%s:%d Input bad parameter.", KLIB_SRC, __LINE__);
        return -1;
    }
    KESTBkpRemoveTree(szPath);
    KLIBCStrFree(szPath);
    return 0;
}
