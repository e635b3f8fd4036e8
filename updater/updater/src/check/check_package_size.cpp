#include <cstdio>
#include <cstring>
#include <strings.h>
#include <syslog.h>

#include "kest/disk.h"
#include "kest/err.h"
#include "kest/fs.h"
#include "kest/szlist.h"
#include "kest/volume.h"
#include "updt_check_internal.h"

using namespace updt_check;

namespace {

// The string list of the mount-point walk, freed on every return.
struct ListHolder {
    KLIBSZLIST *p = nullptr;
    ~ListHolder() { KLIBCSzListFree(p); }
};

// Room for the packages, twice over, on the target volume: staging writes
// there, so room elsewhere does not help.
int CheckPackageRoom(const UPDTPATCHVER &patch)
{
    int64_t needKB = 0;
    if (!AddKB(patch.packageextractsize, patch.packageextractsize, &needKB))
        needKB = INT64_MAX;
    ListHolder list;
    list.p = KLIBCSzListAlloc(1024);
    if (list.p == nullptr)
        return UPDT_ERR_NO_SPACE;
    FS_PATH_FILTER filter = {};
    filter.szPrefix = "/volume";
    filter.accessMask = FS_ACCESS_RW;
    if (KESTFSPathEnum(&filter, &list.p) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to enumerate file system path, errno=%d \n", KLIB_SRC, __LINE__,
               int(KLIBCErrGet()));
        return UPDT_ERR_NO_SPACE;
    }
    int external = 0;
    bool targetListed = false;
    for (int i = 0; i < list.p->nItem; ++i) {
        const char *szPath = KLIBCSzListGet(list.p, i);
        KESTVOLPATH vol = {};
        if (KESTVolumePathParse(szPath, &vol) != 1 || vol.volClass != KEST_VOLUME_CLASS_INTERNAL) {
            ++external;
            continue;
        }
        if (strcmp(szPath, gUpdt.szVolume) == 0)
            targetListed = true;
    }
    if (external < list.p->nItem)
        syslog(LOG_ERR, "%s:%d [%s] Find [%d] internal volume, external volume count= [%d]", KLIB_SRC, __LINE__,
               "CheckPackageSize", list.p->nItem, external);
    bool fits = false;
    if (!targetListed) {
        syslog(LOG_ERR, "%s:%d target volume %s is not mounted read-write", KLIB_SRC, __LINE__, gUpdt.szVolume);
    } else {
        const uint64_t freeKB = KESTFSGetAvailSize(gUpdt.szVolume) / 1024;
        fits = needKB < 0 || freeKB > uint64_t(needKB);
    }
    if (!fits) {
        char text[160];
        snprintf(text, sizeof text,
                 "Insufficient capacity for update. Please make sure the volume has at least %.2f MB available.",
                 double(needKB / 1024 + 1));
        SetExtraMsg(text);
        syslog(LOG_ERR, "%s:%d %s, err=%d", KLIB_SRC, __LINE__, "CheckPackageSize", -1);
        return UPDT_ERR_NO_SPACE;
    }
    syslog(LOG_ERR, "%s:%d %s, err=%d", KLIB_SRC, __LINE__, "CheckPackageSize", 0);
    return UPDT_OK;
}

// The system on the disk, mounted at /tmpRoot for the network install.
int CheckDiskSystem(const UPDTPATCHVER &patch)
{
    char dev[32];
    int mounted = 0;
    if (KESTDiskSysDevicePathGet(dev, sizeof dev) != 0 || UPDTMountRootEx(dev, UPDT_ROOT_MOUNT, &mounted) != 0) {
        syslog(LOG_ERR, "%s:%d fail to mount root partition at %s", KLIB_SRC, __LINE__, UPDT_ROOT_MOUNT);
        return UPDT_ERR_MOUNT_ROOT;
    }
    UPDTSYSVER sys;
    int err = 0;
    int code = UPDT_OK;
    if (ReadSystemVersion(UPDT_ROOT_MOUNT, &sys, &err) == 0 && CheckVersion(&sys, &patch, 1, 1, &err) != 0)
        code = err;
    // Only what this check mounted is taken down.
    if (mounted)
        UPDTUmount(UPDT_ROOT_MOUNT);
    return code;
}

}  // namespace

int CheckPackageSize(int blNetInstall, UPDTPATCHVER *pPatch)
{
    if (pPatch == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        return -1;
    }
    memset(pPatch, 0, sizeof *pPatch);
    int err = 0;
    if (ReadPatchVersion(UpdateDir(), pPatch, &err) != 0)
        return err;
    if (!CheckSysPartitionSpace(pPatch->extractsize)) {
        SetExtraMsg("System volume is insufficient to extract upgrade patch, please backup all files and restore "
                    "to factory default.");
        return UPDT_ERR_NO_SPACE;
    }
    UPDTSYSVER sys;
    if (ReadSystemVersion("/", &sys, &err) != 0 || CheckVersion(&sys, pPatch, blNetInstall, 0, &err) != 0)
        return err;
    if (strncasecmp(sys.unique, pPatch->unique, 32) != 0) {
        syslog(LOG_ERR, "%s:%d Org Unique = [%s], New Unique=[%s]", KLIB_SRC, __LINE__, sys.unique, pPatch->unique);
        return UPDT_ERR_COMPANY;
    }
    int code = CheckPackageRoom(*pPatch);
    if (code != UPDT_OK || !blNetInstall)
        return code;
    return CheckDiskSystem(*pPatch);
}
