#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <syslog.h>

#include "kest/disk.h"
#include "kest/err.h"
#include "kest/fs.h"
#include "kest/szlist.h"
#include "kest/volume.h"
#include "kest/updt_flash.h"
#include "updt_baseline_internal.h"
#include "updt_check_internal.h"
#include "updt_saved_dir_internal.h"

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
    if (list.p == nullptr) {
        SetFault(UPDT_ERR_NO_SPACE, WithKestErr("the list of volumes cannot be made"));
        return UPDT_ERR_NO_SPACE;
    }
    FS_PATH_FILTER filter = {};
    filter.szPrefix = "/volume";
    filter.accessMask = FS_ACCESS_RW;
    if (KESTFSPathEnum(&filter, &list.p) != 0) {
        SetFault(UPDT_ERR_NO_SPACE, WithKestErr("the volumes cannot be listed"));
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
    char text[192];
    if (!targetListed) {
        syslog(LOG_ERR, "%s:%d target volume %s is not mounted read-write", KLIB_SRC, __LINE__, gUpdt.szVolume);
        snprintf(text, sizeof text, "no room on the volume %s: it is not an internal volume mounted read-write",
                 gUpdt.szVolume);
    } else {
        const uint64_t freeKB = KESTFSGetAvailSize(gUpdt.szVolume) / 1024;
        fits = needKB < 0 || freeKB > uint64_t(needKB);
        snprintf(text, sizeof text,
                 "not enough room on the volume %s: %llu KB free, more than %lld KB needed for the packages (twice "
                 "their size)",
                 gUpdt.szVolume, (unsigned long long)freeKB, (long long)needKB);
    }
    if (!fits) {
        SetFault(UPDT_ERR_NO_SPACE, text);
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

// cb rounded up to whole blocks of the file system.
uint64_t InBlocks(uint64_t cb, uint64_t block)
{
    return (cb + block - 1) / block * block;
}

// The bytes a flash device holds, 0 when it cannot be asked.
uint64_t DeviceSize(const char *szDev)
{
    struct mtd_info_user info;
    return KESTMTDGetDeviceInfo(szDev, &info, int(sizeof info)) == 0 ? info.size : 0;
}

// The bytes of the files of a folder and the folders in it (an earlier
// backup, or a saved folder set aside: removed before the new backup is
// saved), in blocks; links are not followed.
uint64_t FolderBytes(const std::string &dir, uint64_t block, int depth = 0)
{
    uint64_t sum = 0;
    DIR *d = opendir(dir.c_str());
    while (d != nullptr) {
        struct dirent *e = readdir(d);
        if (e == nullptr)
            break;
        struct stat st;
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0 ||
            fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(st.st_mode))
            sum += InBlocks(uint64_t(st.st_size), block);
        else if (S_ISDIR(st.st_mode) && depth < 4)
            sum += FolderBytes(dir + "/" + e->d_name, block, depth + 1);
    }
    if (d != nullptr)
        closedir(d);
    return sum;
}

// Room for the baseline of a flash run where it will live: every partition
// saved whole, and the data of each partition the run may write (its image,
// or the old data of a movable partition without one), plus the plan and the
// mark. Its folder need not exist yet: the file system is the one of its
// nearest existing parent.
int CheckBaselineRoom()
{
    if (gUpdt.pDevMap == nullptr || gUpdt.fGroupUpdate)
        return UPDT_OK;
    const std::string saved = updt_saved::Dir();
    std::string existing = saved;
    struct statvfs vfs;
    while (statvfs(existing.c_str(), &vfs) != 0 && existing.size() > 1)
        existing = existing.substr(0, std::max<size_t>(1, existing.rfind('/')));
    const uint64_t block = vfs.f_frsize != 0 ? vfs.f_frsize : 4096;
    uint64_t need = 4 * block;
    for (const UPDTDEVMAP *m = gUpdt.pDevMap; m->part != nullptr; ++m)
        need += InBlocks(DeviceSize(m->dev), block);
    for (int i = 0; i < gUpdt.patchCount; ++i) {
        const UPDTPATCHINFO &rec = gUpdt.patchInfo[i];
        struct stat st;
        if (rec.file != nullptr && lstat(InUpdateDir(rec.file).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            need += InBlocks(uint64_t(st.st_size), block);
        else if (!IsFixedPartition(rec.part) && SzUPDTGetDeviceByName(rec.part) != nullptr)
            need += InBlocks(DeviceSize(SzUPDTGetDeviceByName(rec.part)), block);
    }
    uint64_t avail = uint64_t(vfs.f_bavail) * block + FolderBytes(saved + "/" UPDT_BACKUP_DIR, block);
    for (const char *name : updt_baseline::kAsideNames) {
        const std::string path = saved + name;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0)
            avail += S_ISDIR(st.st_mode) ? FolderBytes(path, block) : InBlocks(uint64_t(st.st_size), block);
    }
    if (avail >= need)
        return UPDT_OK;
    syslog(LOG_ERR, "%s:%d the saved partitions need %llu KB in %s, %llu KB free", KLIB_SRC, __LINE__,
           (unsigned long long)(need / 1024), saved.c_str(), (unsigned long long)(avail / 1024));
    SetFault(UPDT_ERR_NO_SPACE, "not enough room for the saved partitions in " + saved + ": " +
                                    std::to_string(avail / 1024) + " KB free, " + std::to_string(need / 1024) +
                                    " KB needed");
    char text[384];
    snprintf(text, sizeof text,
             "Insufficient capacity for the saved partitions. Please make sure %s has at least %.2f MB available.",
             saved.c_str(), double(need / 1024 / 1024 + 1));
    SetExtraMsg(text);
    return UPDT_ERR_NO_SPACE;
}

// The system on the disk, mounted at /tmpRoot for the network install.
int CheckDiskSystem(const UPDTPATCHVER &patch)
{
    int mounted = 0;
    if (!MountSystemPartition(&mounted)) {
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
        SetFault(UPDT_ERR_COMPANY, std::string("the update is for unique [") + pPatch->unique +
                                       "], this unit's unique is [" + sys.unique + "]");
        return UPDT_ERR_COMPANY;
    }
    int code = CheckPackageRoom(*pPatch);
    if (code == UPDT_OK)
        code = CheckBaselineRoom();
    if (code != UPDT_OK || !blNetInstall)
        return code;
    return CheckDiskSystem(*pPatch);
}
