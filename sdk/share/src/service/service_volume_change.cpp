#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <syslog.h>

#include "kest/copy.h"
#include "kest/err.h"
#include "kest/fs.h"
#include "kest/service.h"
#include "kest/share.h"
#include "kest/volume.h"
#include "kestshare/service_volume.h"

namespace {

// Volumes whose data goes through the staging folder on that disk.
constexpr int kServiceExternalClasses = KEST_VOLUME_CLASS_USB | KEST_VOLUME_CLASS_ESATA | 16;

// "<volume>/[<parent>/]<folder>" into buf: true, or false with ERR_BUFFER_TOO_SMALL.
bool ServiceFolderPathMake(char (&buf)[PATH_MAX], const char *szVolume, const char *szParent, const char *szFolder)
{
    const int n = szParent != nullptr ? std::snprintf(buf, sizeof buf, "%s/%s/%s", szVolume, szParent, szFolder)
                                      : std::snprintf(buf, sizeof buf, "%s/%s", szVolume, szFolder);
    if (n >= 0 && size_t(n) < sizeof buf) return true;
    KLIB_ERR(ERR_BUFFER_TOO_SMALL);
    return false;
}

} // namespace

int KESTServiceVolumeChange(const KESTSERVICEINFO *pServ, const char *szNewVolume)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pServ) || !KLIB_ARG_OK(KLIB_NULL != szNewVolume) ||
        !KLIB_ARG_OK(0 != *szNewVolume))
        return -1;
    // Shares are moved by the share writer.
    if (pServ->shareType == KEST_SERVICE_SHARE_NORMAL) return 0;
    if (pServ->shareType != KEST_SERVICE_SHARE_HIDDEN && pServ->shareType != KEST_SERVICE_SHARE_DATABASE) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // The class first, so that nothing is made on a path that is no volume.
    KESTVOLPATH vol{};
    if (const int parsed = kservice::VolumeArgOk(szNewVolume) ? KESTVolumePathParse(szNewVolume, &vol) : -1;
        parsed < 1) {
        if (parsed == 0) KLIB_ERR(ERR_BAD_PATH);
        syslog(LOG_ERR, "%s:%d Failed to check volume type: newpath = %s [0x%04X %s:%d]", KLIB_SRC, __LINE__,
               szNewVolume, KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
        return -1;
    }
    char szFolder[PATH_MAX];
    const char *szParent = nullptr;
    int n;
    if (pServ->shareType == KEST_SERVICE_SHARE_HIDDEN) {
        n = std::snprintf(szFolder, sizeof szFolder, "@%s", pServ->szName);
    } else {
        n = std::snprintf(szFolder, sizeof szFolder, "%s", pServ->szName);
        szParent = "@database";
    }
    if (n < 0 || size_t(n) >= sizeof szFolder) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    char szSrc[PATH_MAX], szDst[PATH_MAX];
    if (!ServiceFolderPathMake(szSrc, pServ->szVolume, szParent, szFolder) ||
        !ServiceFolderPathMake(szDst, szNewVolume, szParent, szFolder))
        return -1;
    if (std::strcmp(szSrc, szDst) == 0) return 0;
    if (szParent != nullptr) {
        char szDbDir[PATH_MAX];
        if (!ServiceFolderPathMake(szDbDir, szNewVolume, nullptr, szParent)) return -1;
        if (KESTFSMkdirP(szDbDir, nullptr, 0, kservice::kServiceFolderUid, kservice::kServiceFolderGid,
                         kservice::kServiceFolderMode) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to prepare dir [%s] [0x%04X %s:%d]", KLIB_SRC, __LINE__, szDbDir,
                   KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
            return -1;
        }
    }
    const int tooBig = CheckTargetFolderSize(szFolder, szParent, pServ->szVolume, szNewVolume);
    if (tooBig != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get check free space. [Volume %s] ", KLIB_SRC, __LINE__, szNewVolume);
        // Bad arguments stay what they are; only a real shortage is reported as one.
        if (tooBig == 1) KLIB_ERR(ERR_NOT_ENOUGH_SPACE);
        return -1;
    }
    struct stat st;
    if (lstat(szSrc, &st) == 0) {
        // A failed move or copy leaves the data whole at the source.
        const bool external = (vol.volClass & kServiceExternalClasses) != 0;
        const int ret = external ? KESTCopyDirToExternal(szSrc, szDst, 0, nullptr)
                                 : KESTShareMove(szSrc, szDst, KEST_SHARE_MOVE_WHOLE, nullptr);
        return ret < 0 ? -1 : 0;
    }
    // Nothing to move: a new folder, made as a service placed here first gets it.
    const char *szStop = nullptr;
    if (KESTFSMkdirP(szDst, &szStop, 0, kservice::kServiceFolderUid, kservice::kServiceFolderGid,
                     kservice::kServiceFolderMode) != 0)
        return -1;
    if (szStop == nullptr || *szStop != '\0') {
        KLIB_ERR(ERR_MKDIR_FAILED);
        return -1;
    }
    return 0;
}
