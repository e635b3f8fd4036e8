/*
 * Removes the storage of a service according to its share type. For hidden and database services
 * it follows the service link and deletes the folder there, provided ServiceFolderIsOwn accepts
 * it; a normal service has its registered share deleted and the file services reloaded. A link
 * that leads to no folder counts as already removed and gives 0.
 */
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/mresult.h"
#include "kest/service.h"
#include "kest/share.h"
#include "kest/volume.h"

namespace {

// True when the resolved folder is the service's own one on a mounted volume:
// <volume>/@<name> (kind 0) or <volume>/@database/<name> (kind 2).
bool ServiceFolderIsOwn(const KESTSERVICEINFO &info, const std::string &folder)
{
    char below[PATH_MAX];
    if (ServiceSharePathGet(&info, below, sizeof below) != 0) return false;
    const std::string rel = "/" + std::string(below);
    // The folder must end in the service's relative path with something left in front:
    // "/volume1/@database/pgsql" less "/@database/pgsql" leaves "/volume1" as the volume.
    if (folder.size() <= rel.size() || folder.compare(folder.size() - rel.size(), rel.size(), rel) != 0)
        return false;
    const std::string volume = folder.substr(0, folder.size() - rel.size());
    KESTVOLPATH parsed{};
    if (KESTVolumePathParse(volume.c_str(), &parsed) != 1) return false;
    bool found = false;
    KESTVOLINFOLIST *pList = KESTMountVolAllEnum(0, KEST_VOLUME_CLASS_INTERNAL | KEST_VOLUME_CLASS_INTERNAL_X |
                                                        KEST_VOLUME_CLASS_USB | KEST_VOLUME_CLASS_ESATA);
    // The remainder must equal the mount path of a mounted volume exactly, so a matching folder
    // deeper inside a volume is refused.
    for (const KESTVOLINFOLIST *n = pList; n != nullptr && !found; n = n->next)
        found = n->info.mounted == 1 && volume == n->info.mountPath;
    KESTMountVolInfoListFree(pList);
    return found;
}

// Kinds 0 and 2: the folder the link leads to, removed only when it is the
// service's own folder; a planted link removes nothing.
int ServiceFolderRemove(const KESTSERVICEINFO &info)
{
    char resolved[PATH_MAX];
    struct stat st;
    // The path is resolved once, and the ownership check and the removal both use that result
    // instead of following the link again.
    if (realpath(info.szLinkPath, resolved) == nullptr || stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    if (!ServiceFolderIsOwn(info, resolved)) {
        KLIB_ERR(ERR_NOT_ALLOWED);
        syslog(LOG_ERR, "%s:%d Failed to rmdir : %s", KLIB_SRC, __LINE__, resolved);
        return -1;
    }
    if (SHAREIRemoveDir(resolved, 0) < 0) {
        KLIB_ERR(ERR_REMOVE_FAILED);
        syslog(LOG_ERR, "%s:%d Failed to rmdir : %s", KLIB_SRC, __LINE__, resolved);
        return -1;
    }
    return 0;
}

} // namespace

int KESTServiceShareRemove(const KESTSERVICEINFO *pInfo)
{
    if (pInfo == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (pInfo->shareType == KEST_SERVICE_SHARE_HIDDEN || pInfo->shareType == KEST_SERVICE_SHARE_DATABASE)
        return ServiceFolderRemove(*pInfo);
    if (pInfo->shareType != KEST_SERVICE_SHARE_NORMAL) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KESTSHARE *pShare = nullptr;
    if (KESTShareGet(pInfo->szName, &pShare) < 0 || pShare == nullptr) {
        KESTShareFree(pShare);
        syslog(LOG_ERR, "%s:%d [%X]KESTShareGetCaseLess , ShareName=%s", KLIB_SRC, __LINE__, KLIBCErrGet(),
               pInfo->szName);
        KLIB_ERR(ERR_SHARE_NOT_FOUND);
        return -1;
    }
    // Copied before the share is freed, since the deletion, which uses the share's own stored
    // name, and the log line still need it.
    const std::string name(pShare->szName);
    KESTShareFree(pShare);
    const char *rgszName[] = {name.c_str()};
    KLIBMRESULT *pResult = KLIBCMResultAlloc();
    const int ret = KESTShareDelete(rgszName, 1, 1, &pResult);
    KLIBCMResultFree(pResult);
    if (ret != 0) {
        syslog(LOG_ERR, "%s:%d [%X] Failed to remove share %s", KLIB_SRC, __LINE__, KLIBCErrGet(), name.c_str());
        return -1;
    }
    // Reached only after the share is gone; the folder kinds return earlier and cause no reload.
    ServiceFileServicesReload();
    return 0;
}
