/*
 * Points a device type's copy destination at the default share, or empties the setting when that
 * share does not exist. The existence check yields only a name, so the share is then loaded by it
 * for USBCopySetDestFolder, which reads its path as well.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/share.h"
#include "kest/usbcopy.h"

int USBCopySetUsbCopyFolderToDefault(int devType)
{
    char szName[492] = {};
    int exists = CheckUsbDefaultFolderExist(devType, szName, sizeof szName);
    if (exists < 0) {
        syslog(LOG_ERR, "%s:%d Failed to CheckUsbDefaultFolderExist", KLIB_SRC, __LINE__);
        return -1;
    }
    if (exists == 0) {
        if (USBCopySetDestFolder(devType, nullptr) != 0) {
            syslog(LOG_ERR, "%s:%d USBCopySetDestFolder(SZK_EMPTY_FOLDER_DEFAULT) fail", KLIB_SRC, __LINE__);
            return -1;
        }
        return 0;
    }
    KESTSHARE *pShare = nullptr;
    // A share removed since the check ends here with -1, the setting untouched.
    if (KESTShareGet(szName, &pShare) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get share naming: %s", KLIB_SRC, __LINE__, szName);
        return -1;
    }
    int ret = 0;
    if (USBCopySetDestFolder(devType, pShare) != 0) {
        syslog(LOG_ERR, "%s:%d USBCopySetDestFolder(SZK_USBCOPY_FOLDER_DEFAULT) fail", KLIB_SRC, __LINE__);
        // No return here: the share record must still be freed.
        ret = -1;
    }
    KESTShareFree(pShare);
    return ret;
}
