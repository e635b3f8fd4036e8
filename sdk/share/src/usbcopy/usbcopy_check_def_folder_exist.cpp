/*
 * Looks up the default USB copy share and copies its name out: 1 when it exists, 0 when it does
 * not, -1 on an error. The device type only has to be non-zero; it does not choose the share.
 */
#include <cstdio>
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/share.h"
#include "kest/usbcopy.h"

int CheckUsbDefaultFolderExist(int devType, char *szOut, uint32_t cbOut)
{
    if (szOut == nullptr || devType == 0) {
        syslog(LOG_ERR, "%s:%d Bad parameter", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KESTSHARE *pShare = nullptr;
    if (KESTShareGet(SZK_USBCOPY_FOLDER_DEFAULT, &pShare) < 0) return KLIBCErrGet() == ERR_SHARE_NOT_FOUND ? 0 : -1;
    int ret = 1;
    // Strictly less leaves room for the NUL: a 10-character name needs 11 bytes.
    if (std::strlen(pShare->szName) < cbOut) {
        std::snprintf(szOut, cbOut, "%s", pShare->szName);
    } else {
        syslog(LOG_ERR, "%s:%d Bad parameter", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        ret = -1;
    }
    KESTShareFree(pShare);
    return ret;
}
