/*
 * Splits an LVM path into pInfo through LvmPathSplit. An unsupported path gets the same error code
 * as a null argument; only the log line tells them apart.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/lvm.h"
#include "keststorage/lvm_text.h"

int KESTLVMPathParse(const char *szPath, LVM_PATH_INFO *pInfo)
{
    if (szPath == nullptr || pInfo == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (!kstor::LvmPathSplit(szPath, pInfo)) {
        syslog(LOG_ERR, "%s:%d Unsupported vg path: %s", KLIB_SRC, __LINE__, szPath);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return 0;
}
