/*
 * Prepares the place a service uses at a given path. Hidden and database services get just a
 * folder, while normal ones get a registered share with default settings, followed by a reload of
 * the file services.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/fs.h"
#include "kest/service.h"
#include "kest/share.h"
#include "kestshare/service_volume.h"

int KESTServiceVolumeSet(const KESTSERVICEINFO *pInfo, const char *szSharePath)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pInfo) || !KLIB_ARG_OK(KLIB_NULL != szSharePath) ||
        !KLIB_ARG_OK(0 != *szSharePath))
        return -1;
    switch (pInfo->shareType) {
    case KEST_SERVICE_SHARE_HIDDEN:
    case KEST_SERVICE_SHARE_DATABASE:
        if (KESTFSMkdirP(szSharePath, nullptr, 1, kservice::kServiceFolderUid, kservice::kServiceFolderGid,
                         kservice::kServiceFolderMode) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to prepare path [%s] [0x%04X %s:%d]", KLIB_SRC, __LINE__, szSharePath,
                   KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
            return -1;
        }
        return 0;
    case KEST_SERVICE_SHARE_NORMAL:
        break;
    default:
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // The record borrows its strings from pInfo, szSharePath and literals, so nothing may be freed
    // through it; the casts only satisfy its non-const fields.
    KESTSHARE share{};
    share.szName = const_cast<char *>(pInfo->szName);
    share.szComment = const_cast<char *>("System default shared folder");
    share.szPath = const_cast<char *>(szSharePath);
    share.szDenyList = const_cast<char *>("");
    // Surveillance recordings are only read through the share.
    const bool readOnly = pInfo->id == SERV_SHARE_ID_SURVEILLANCE;
    // "admin" goes into exactly one of the two lists, and fType has to agree with that choice.
    share.szRWList = const_cast<char *>(readOnly ? "" : "admin");
    share.szROList = const_cast<char *>(readOnly ? "admin" : "");
    share.fType = readOnly ? KEST_SHARE_FTYPE_RO : KEST_SHARE_FTYPE_RW;
    share.fBrowseable = 1;
    share.ftpDisable = 0;
    share.status = ShareDefaultStatusGet(pInfo->szName);
    share.lenEncKey = 32;
    // ERR_SHARE_DB, which ShareCreate also sets for a name that already exists, does not end the
    // call, so the reload below still happens.
    if (KESTShareSet(nullptr, &share, nullptr) != 0 && KLIBCErrGet() != ERR_SHARE_DB) {
        syslog(LOG_ERR, "%s:%d [%X] failed to Set share", KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }
    ServiceFileServicesReload();
    return 0;
}
