#include <syslog.h>

#include "kest/err.h"
#include "raid_internal.h"

int KESTRAIDInfoEnum(RAID_INFO_LIST **ppList)
{
    if (ppList == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KLIBSZLIST *paths = KLIBCSzListAlloc(128);
    if (paths == nullptr) {
        syslog(LOG_DEBUG, "%s:%d Failed to allocate list, errno=0x%X.\n", KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }
    if (KESTRAIDPathEnum(&paths) != 0) {
        syslog(LOG_DEBUG, "%s:%d failed to enum RAID Path", KLIB_SRC, __LINE__);
        KLIBCSzListFree(paths);
        return -1;
    }
    RAID_INFO_LIST *list = nullptr;
    int count = 0;
    for (int i = 0; i < paths->nItem; ++i) {
        const char *path = KLIBCSzListGet(paths, i);
        RAID_INFO *info = nullptr;
        int rc = KESTRAIDInfoGet(path, &info);
        if (rc == 0)
            continue; // stopped in the meantime
        if (rc < 0) {
            // Only an array the kernel says is not running (ENODEV from an md
            // request) is passed over: one whose device cannot be opened is
            // still there, and leaving it out would drop its space from the
            // map for good.
            unsigned err = KLIBCErrGet();
            if (err == ERR_NO_DEVICE) {
                syslog(LOG_DEBUG, "%s:%d RAID not exist %s", KLIB_SRC, __LINE__, path);
                continue;
            }
            syslog(LOG_DEBUG, "%s:%d Failed to get RAID information %s, errno=0X%X", KLIB_SRC, __LINE__, path, err);
            syslog(LOG_DEBUG, "%s:%d failed to enum RAID info", KLIB_SRC, __LINE__);
            KESTRAIDInfoListFree(list);
            KLIBCSzListFree(paths);
            return -1;
        }
        if (KESTRAIDListPush(&list, info) != 0) {
            KESTRAIDInfoFree(info);
            continue;
        }
        ++count;
    }
    KLIBCSzListFree(paths);
    *ppList = list;
    return count;
}
