/*
 * Picks the first internal volume with more free space than the pgsql system directory takes up.
 * The result is 1 with the path in szVolume, 0 with an empty string when none fits, or -1 when the
 * volumes cannot be listed.
 */
#include <cstdint>
#include <cstdio>

#include "kest/fs.h"
#include "kest/szlist.h"
#include "kest/volume.h"
#include "pgsql/pgsql_step.h"

int UPDTFindVoltoMovePGSQL(char *szVolume, int cbVolume)
{
    int ret = 0;
    szVolume[0] = '\0';
    uint64_t size = KESTFSGetFullDirSize(UPDT_PGSQL_SYSTEM_DIR);
    FS_PATH_FILTER filter = {"/volume", 0};
    KLIBSZLIST *pList = KLIBCSzListAlloc(1024);
    if (pList == nullptr || KESTFSPathEnum(&filter, &pList) != 0) {
        UPDT_STEP_ERR("Failed to enumerate file system path, errno=%d \n", KLIBCErrGet());
        ret = -1;
    } else {
        int internal = 0, external = 0;
        for (int i = 0; i < pList->nItem; ++i) {
            const char *szPath = KLIBCSzListGet(pList, i);
            KESTVOLPATH vol{};
            if (KESTVolumePathParse(szPath, &vol) != 1 || vol.volClass != KEST_VOLUME_CLASS_INTERNAL) {
                ++external;
                continue;
            }
            ++internal;
            // Once ret is 1 the choice stands; the loop goes on only to complete the counts for
            // the log.
            if (ret == 0 && KESTFSGetAvailSize(szPath) > size) {
                snprintf(szVolume, size_t(cbVolume), "%s", szPath);
                ret = 1;
            }
        }
        UPDT_STEP_ERR("[%s] Find [%d] internal volume, external volume count= [%d]", szVolume, internal, external);
        // The division rounds down, so one is added: 10485760 bytes asks for 11 MB, as the space
        // must exceed the size.
        if (ret == 0 && internal > 0)
            UPDT_STEP_ERR("Insufficient volume space for backing up pgsql. Please make [%d] MB free space and "
                          "try again.",
                          int(size / 1048576 + 1));
    }
    KLIBCSzListFree(pList);
    UPDT_STEP_ERR("%s, err=%d", __func__, ret);
    return ret;
}
