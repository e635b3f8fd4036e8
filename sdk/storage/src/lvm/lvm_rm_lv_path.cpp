/*
 * Tears down the LVM stack on one physical device, from the top down. The LV path found for the
 * device serves as a prefix for mounted volumes; these are unmounted and removed, then the LV
 * itself, its group and the PV. Tool failures do not stop the run, so 0 means the steps were gone
 * through, not that each succeeded.
 */
#include <string>
#include <syslog.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "fs_internal.h"
#include "kest/err.h"
#include "kest/lvm.h"
#include "kest/plat_time.h"
#include "keststorage/lvm_text.h"
#include "lvm_internal.h"

// Runs a step of the removal; a tool that ran and failed is logged, one that
// could not be started is passed over.
static void RmLvStep(const klvm::Argv &argv)
{
    if (klvm::RemovalRun(argv) > 0)
        syslog(LOG_ERR, "%s:%d Failed to %s", KLIB_SRC, __LINE__, klvm::CommandText(argv).c_str());
}

int KESTLVMRmLVPath(const char *szPvDevice)
{
    if (szPvDevice == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (!kstor::LvmDevPathOk(szPvDevice)) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char szLvPath[512];
    // Without an LV path the call ends as a success, and pvremove is not run either.
    if (KESTLVMGetLVPath(szPvDevice, szLvPath, sizeof szLvPath) != 0)
        return 0;
    std::string lvPath = szLvPath;
    // With /dev/vg1/lv the prefix is /dev/vg1/lvs, so /dev/vg1/lvs1 matches and /dev/vg1/lv does
    // not.
    std::string prefix = lvPath + "s";

    // The whole table first: unmounting changes it.
    std::vector<std::pair<std::string, std::string>> mounts;
    {
        kfs::MountTable table;
        if (!table.Opened()) {
            syslog(LOG_ERR, "%s:%d Failed to open %s", KLIB_SRC, __LINE__, "/proc/mounts");
            KLIB_ERR(ERR_OPEN_FAILED);
            return -1;
        }
        while (const mntent *ent = table.Next()) {
            std::string_view dev(ent->mnt_fsname);
            if (dev.substr(0, prefix.size()) == prefix && kstor::LvmDevPathOk(dev))
                mounts.emplace_back(ent->mnt_fsname, ent->mnt_dir);
        }
    }
    for (const auto &[dev, dir] : mounts) {
        RmLvStep({"/bin/umount", "-f", "-k", dir});
        KPlatSleep(1);
        // rmdir takes only an empty folder, so a volume still mounted here keeps its files.
        if (rmdir(dir.c_str()) != 0)
            syslog(LOG_ERR, "%s:%d Failed to rmdir(%s)", KLIB_SRC, __LINE__, dir.c_str());
        RmLvStep({"/sbin/lvremove", "-f", dev});
    }
    RmLvStep({"/sbin/lvremove", "-f", lvPath});

    // /dev/vg1/lv is cut at index 8 to /dev/vg1; a slash at index 0 would leave an empty group
    // name.
    size_t slash = lvPath.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        syslog(LOG_ERR, "%s:%d szLVPath=[%s]", KLIB_SRC, __LINE__, lvPath.c_str());
        KLIB_ERR(ERR_BAD_PATH);
        return -1;
    }
    RmLvStep({"/sbin/vgremove", "-f", lvPath.substr(0, slash)});
    RmLvStep({"/sbin/pvremove", "-f", szPvDevice});
    return 0;
}
