// Nodes of the external-volume lists: reports under the enumeration's name.
#undef KLIB_SRC
// Turns one mounted external volume into a list node. VolumeNodeAdd has MountState look up the
// mount, NodeNew allocate the node and NodeSizesSet add the sizes, then pushes the node on the
// head of the caller's list. Its result steers the enumerations: 1 for a node added, 0 for a
// volume that is not mounted, kPathFitsNoNode for a path too long for a node, and -1 for other
// failures.
#define KLIB_SRC "volume_mount_vol_all_enum"
#include <cstdlib>
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/fs.h"
#include "volume/volume_ext_internal.h"

namespace kvol {

KESTVOLINFOLIST *NodeNew(const char *szMountPath, int32_t volClass)
{
    KESTVOLPATH vp{0, volClass};
    const bool fits = std::strlen(szMountPath) < sizeof(KESTVOLINFO::mountPath);
    // A class other than 0 skips the parse, so the node takes that class as given and keeps number
    // 0.
    if (!fits || (volClass == 0 && KESTVolumePathParse(szMountPath, &vp) != 1)) {
        if (!fits) KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        syslog(LOG_ERR, "%s:%d Failed to check volume type: path = %s, errno=0x%X\n", KLIB_SRC, __LINE__,
               szMountPath, KLIBCErrGet());
        return nullptr;
    }
    auto *pNode = static_cast<KESTVOLINFOLIST *>(std::calloc(1, sizeof(KESTVOLINFOLIST)));
    if (pNode == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to malloc KESTVOLINFOLIST (%zd)", KLIB_SRC, __LINE__,
               ssize_t(sizeof(KESTVOLINFOLIST)));
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    pNode->info.number = vp.number;
    pNode->info.volClass = vp.volClass;
    pNode->info.mounted = 1;
    CopyField(pNode->info.mountPath, szMountPath);
    return pNode;
}

void NodeSizesSet(KESTVOLINFOLIST *pNode, const EXT_VOLUME_INFO &vol)
{
    constexpr uint64_t kMiB = 1024 * 1024;
    pNode->info.totalBytes = vol.total * kMiB;
    // The difference needs used at or below total; SizesFill keeps to that by setting used to 0
    // when the available size exceeds the total.
    pNode->info.availBytes = (vol.total - vol.used) * kMiB;
}

// *pReadOnly is written only when 1 is returned, so callers start it at false. An empty path
// counts as not mounted.
int MountState(const char *szMountPath, bool *pReadOnly)
{
    if (szMountPath[0] == '\0') return 0;
    FS_INFO *pFs = nullptr;
    const int mounted = FSInfoGet(szMountPath, &pFs);
    if (mounted < 0) {
        syslog(LOG_ERR, "%s:%d Failed to FSInfoGet (%s)", KLIB_SRC, __LINE__, szMountPath);
        return -1;
    }
    if (mounted == 0 || pFs == nullptr) return 0;
    *pReadOnly = pFs->access == FS_ACCESS_RO;
    FSInfoFree(pFs);
    return 1;
}

int VolumeNodeAdd(const EXT_VOLUME_INFO &vol, int32_t volClass, KESTVOLINFOLIST **ppList, KESTVOLINFOLIST **ppNode,
                  bool *pReadOnly)
{
    const int mounted = MountState(vol.mountPath, pReadOnly);
    if (mounted <= 0) return mounted;
    KESTVOLINFOLIST *pNode = NodeNew(vol.mountPath, volClass);
    // NodeNew gives null for several reasons; measuring the path again singles out the one that
    // concerns this volume alone.
    if (pNode == nullptr)
        return std::strlen(vol.mountPath) < sizeof(KESTVOLINFO::mountPath) ? -1 : kPathFitsNoNode;
    NodeSizesSet(pNode, vol);
    pNode->next = *ppList;
    *ppList = *ppNode = pNode;
    return 1;
}

} // namespace kvol
