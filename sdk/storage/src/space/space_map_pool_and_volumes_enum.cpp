/*
 * Finds the existing pool or standalone volume that uses a given array and hands that space over
 * to the caller. Pools are searched before volumes, and a pool already in the built list ends the
 * search. Returns 1 with a space, 0 when there is none to add, and -1 on bad parameters or a
 * failed enumeration.
 */
#include <cstdio>
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/space.h"

namespace {

void MapEnumFailLog(const char *szWhat, int line)
{
    syslog(LOG_ERR, "%s:%d failed to enum %s. [0x%04X %s:%d]", KLIB_SRC, line, szWhat, KLIBCErrGet(),
           KLIBCErrGetFile(), KLIBCErrGetLine());
}

}  // namespace

int SpaceMapPoolAndVolumesEnum(RAID_INFO *pArray, SPACE_INFO *pBuilt, SPACE_INFO **ppOut)
{
    if (pArray == nullptr || ppOut == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        return -1;
    }
    SPACE_INFO *pools = nullptr;
    SPACE_INFO *volumes = nullptr;
    if (KESTSpaceInfoEnumByType(SPACE_TYPE_POOL, &pools) < 0) {
        MapEnumFailLog("pool", __LINE__);
        return -1;
    }
    if (KESTSpaceInfoEnumByType(SPACE_TYPE_VOLUME | SPACE_TYPE_ISCSI, &volumes) < 0) {
        MapEnumFailLog("volume/Lun", __LINE__);
        // The first list is already held at this point, so this exit has to free it.
        KESTSpaceInfoListFree(pools);
        return -1;
    }
    SPACE_FILTER uses = {};
    uses.array_path = pArray->path;
    SPACE_INFO *found = nullptr;
    SPACE_INFO **from = nullptr;
    int result = 0;
    if (KESTSpaceInfoSearch(pools, &uses, &found) == 1 && found != nullptr) {
        if (!SpaceListHasName(pBuilt, found)) {
            from = &pools;
            snprintf(found->path, sizeof found->path, "%s", "@storage_pool");
        }
    } else if (KESTSpaceInfoSearch(volumes, &uses, &found) == 1 && found != nullptr) {
        // A volume inside a pool comes with its pool.
        if (strcmp(found->device, found->pool_device) == 0 && !SpaceListHasName(pBuilt, found))
            from = &volumes;
    }
    // The space must be split off before the lists are freed, since found still lies inside one of
    // them.
    if (from != nullptr) {
        *ppOut = KESTSpaceSplitFromList(from, found);
        result = *ppOut != nullptr ? 1 : 0;
    }
    KESTSpaceInfoListFree(pools);
    KESTSpaceInfoListFree(volumes);
    return result;
}
