/*
 * Reads the share that copies from a device type go to, and renews the setting where it no longer
 * holds. A key that is absent, or that names a share since removed, is set to the default and read
 * again. An empty value is a valid answer and is returned as it stands.
 */
#include <syslog.h>

#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/share.h"
#include "kest/usbcopy.h"
#include "usbcopy/usbcopy_keys.h"

namespace {

// The key's value into szOut ("" when absent): 1 present, 0 absent, -1 (logged).
int ReadFolder(const char *szKey, char *szOut, int cbOut)
{
    if (cbOut > 0) szOut[0] = '\0';
    int r = KLIBCFileGetKeyValue(SZF_KEST_INFO, szKey, szOut, cbOut, 0);
    if (r < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get destination folder of USB device copy", KLIB_SRC, __LINE__);
        return -1;
    }
    return r > 0 ? 1 : 0;
}

int SetDefaultAndRead(int devType, const char *szKey, char *szOut, int cbOut)
{
    if (USBCopySetUsbCopyFolderToDefault(devType) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to set destination folder of USB device copy", KLIB_SRC, __LINE__);
        return -1;
    }
    // The value is read back because the reset may have stored either the default share's name or
    // an empty string. A key still absent gives 0 with an empty string.
    return ReadFolder(szKey, szOut, cbOut) < 0 ? -1 : 0;
}

} // namespace

int USBCopyGetDestFolder(int devType, char *szOut, int cbOut)
{
    if (szOut == nullptr || devType == 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const kusbcopy::Keys *pKeys = kusbcopy::KeysOf(devType);
    if (pKeys == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to get destination folder of USB device copy", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    int present = ReadFolder(pKeys->szFolder, szOut, cbOut);
    if (present < 0) return -1;
    if (present == 0) return SetDefaultAndRead(devType, pKeys->szFolder, szOut, cbOut);
    // Empty is what the reset stores when there is no default share, so it must not reach the
    // share lookup.
    if (szOut[0] == '\0') return 0;
    KESTSHARE *pShare = nullptr;
    // The record is fetched only to learn that the share exists; szOut already holds the name.
    if (KESTShareGet(szOut, &pShare) >= 0) {
        KESTShareFree(pShare);
        return 0;
    }
    // Only a share that is gone is replaced: a lookup that failed otherwise
    // (the share lock busy) must not lose the setting.
    if (KLIBCErrGet() != ERR_SHARE_NOT_FOUND) return -1;
    return SetDefaultAndRead(devType, pKeys->szFolder, szOut, cbOut);
}
