/*
 * Moves a device type's copy destination off a share when that share is the current destination.
 * The caller passes both names. The result is 1 when the setting was changed, 0 when the names
 * differ, and -1 on an error.
 */
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/usbcopy.h"
#include "usbcopy/usbcopy_keys.h"

int USBCopyResetShareFolder(int devType, const char *szShareName, const char *szCurrentFolder)
{
    if (szShareName == nullptr || szCurrentFolder == nullptr || devType == 0) {
        syslog(LOG_ERR, "%s:%d Bad parameter", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (kusbcopy::KeysOf(devType) == nullptr) { // no default share for that type
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (std::strcmp(szShareName, szCurrentFolder) != 0) return 0;
    // The default share cannot stand in for itself: while it exists, the reset would store its
    // name again, so for it the setting is emptied.
    if (std::strcmp(szShareName, SZK_USBCOPY_FOLDER_DEFAULT) != 0)
        return USBCopySetUsbCopyFolderToDefault(devType) != 0 ? -1 : 1;
    if (USBCopySetDestFolder(devType, nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d USBCopySetDestFolder(SZK_EMPTY_FOLDER_DEFAULT) fail", KLIB_SRC, __LINE__);
        return -1;
    }
    return 1;
}
