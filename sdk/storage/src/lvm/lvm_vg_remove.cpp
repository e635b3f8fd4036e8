/*
 * Removes one volume group with vgremove, then its folder under /dev. Each failure sets an error
 * code and returns -1.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/lvm.h"
#include "keststorage/lvm_text.h"
#include "lvm_internal.h"

int KESTLVMVGRemove(const char *szVgPath)
{
    if (szVgPath == nullptr || !kstor::LvmVgPathOk(szVgPath)) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Any non-zero result stops here, -1 included, so the folder of a group that may still exist
    // is left alone.
    if (klvm::RemovalRun({"/sbin/vgremove", "-f", szVgPath}) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to vgremove '%s'", KLIB_SRC, __LINE__, szVgPath);
        KLIB_ERR(ERR_CHILD_FAILED);
        return -1;
    }
    if (!klvm::VgDirRemove(szVgPath)) {
        syslog(LOG_ERR, "%s:%d Failed to rm -rf '%s'", KLIB_SRC, __LINE__, szVgPath);
        KLIB_ERR(ERR_REMOVE_FAILED);
        return -1;
    }
    return 0;
}
