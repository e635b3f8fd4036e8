/*
 * Fills an array's info record, from the driver for a real array and from the state file's keys
 * for a simulated one. Missing keys take defaults that describe a two-disk raid1 array of version
 * 1.2.
 */
#include "kest/plat_md.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/major.h>
#include <sys/ioctl.h>

#include "md_sim.h"

static int SimLevel(const kplat::md::Sim &s)
{
    auto it = s.keys.find("level");
    if (it == s.keys.end())
        return 1;
    const std::string &v = it->second;
    if (v == "linear")
        return -1;
    // Skips a leading "raid", so "raid5" and "5" both give 5.
    return int(strtol(v.c_str() + (v.rfind("raid", 0) == 0 ? 4 : 0), nullptr, 10));
}

int KPlatMdGetArrayInfo(int fd, mdu_array_info_t *pInfo)
{
    if (pInfo == nullptr) {
        errno = EFAULT;
        return -1;
    }
    kplat::md::Sim s;
    if (!kplat::md::LoadFd(fd, &s))
        return ioctl(fd, GET_ARRAY_INFO, pInfo);
    if (kplat::md::Check(s, "info") != 0)
        return -1;
    memset(pInfo, 0, sizeof *pInfo);
    int major = 1, minor = 2;
    auto v = s.keys.find("version");
    // A part that does not parse keeps its default.
    if (v != s.keys.end())
        sscanf(v->second.c_str(), "%d.%d", &major, &minor);
    pInfo->major_version = major;
    pInfo->minor_version = minor;
    pInfo->level = SimLevel(s);
    // The record holds KiB in an int, so a device of 2 TiB or more does not fit and defaults to 0.
    long long defKib = s.bytes / 1024 > 0x7FFFFFFF ? 0 : (long long)(s.bytes / 1024);
    pInfo->size = int(kplat::md::Number(s, "size_kib", defKib));
    pInfo->raid_disks = int(kplat::md::Number(s, "raid_disks", 2));
    // Without its own key this follows the raid_disks value just set, so the array counts as
    // complete.
    pInfo->active_disks = int(kplat::md::Number(s, "active_disks", pInfo->raid_disks));
    pInfo->working_disks = pInfo->active_disks;
    pInfo->spare_disks = int(kplat::md::Number(s, "spare_disks", 0));
    pInfo->nr_disks = pInfo->active_disks + pInfo->spare_disks;
    return 0;
}
