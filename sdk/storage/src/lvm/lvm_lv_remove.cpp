/*
 * Removes one logical volume with lvremove, naming it as group path, slash, volume name. Both
 * parts are checked before they are joined into an argument.
 */
#include <string>
#include <syslog.h>

#include "kest/err.h"
#include "kest/lvm.h"
#include "keststorage/lvm_text.h"
#include "lvm_internal.h"

int KESTLVMLVRemove(const char *szVgPath, const char *szLvName)
{
    if (szVgPath == nullptr || szLvName == nullptr || !kstor::LvmVgPathOk(szVgPath) ||
        !kstor::LvmLvNameOk(szLvName)) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // With -f lvremove does not ask for confirmation, so callers must be sure of the volume before
    // they call.
    if (klvm::RemovalRun({"/sbin/lvremove", "-f", std::string(szVgPath) + "/" + szLvName}) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to lvremove %s/%s", KLIB_SRC, __LINE__, szVgPath, szLvName);
        KLIB_ERR(ERR_CHILD_FAILED);
        return -1;
    }
    return 0;
}
