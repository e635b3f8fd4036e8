/*
 * Looks up the file system at one mount point by passing FSInfoGetAll a one-item list. It returns
 * 1 with a record, 0 with a null one, or -1 on error.
 */
#include <cstdlib>
#include <syslog.h>

#include "kest/err.h"
#include "kest/fs.h"

int FSInfoGet(const char *szPath, FS_INFO **ppInfo)
{
    if (szPath == nullptr || ppInfo == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameter", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KLIBSZLIST *list = KLIBCSzListAlloc(0);
    if (list == nullptr || KLIBCSzListPush(&list, szPath) < 0) {
        KLIBCSzListFree(list);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    FS_INFO **slots = nullptr;
    int count = FSInfoGetAll(list, &slots);
    if (slots != nullptr) {
        *ppInfo = slots[0];
        // Only the pointer array is freed; the record it pointed to passes to the caller.
        free(slots);
    } else {
        syslog(LOG_ERR, "%s:%d FSInfoGetAll(): rgpFSInfo is NULL", KLIB_SRC, __LINE__);
    }
    KLIBCSzListFree(list);
    return count;
}
