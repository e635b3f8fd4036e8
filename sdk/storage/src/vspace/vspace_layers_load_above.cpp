/*
 * Brings up the recorded layers that sit above a given one, from the bottom up. Each Load gets the
 * device the previous one produced, so szCurrent climbs the stack and ends as the top device. The
 * hash decides which layers are loaded and is not updated here. LayersReloadAbove wraps this for
 * callers to whom a failure is only worth a log line.
 */
#include <syslog.h>

#include "kest/err.h"
#include "vspace_internal.h"

int VSpaceLayersLoadAbove(uint32_t type, const char *szDevice, const char *szUuid, SPACE_INFO *pSpace,
                          KLIBSZHASH *pHash, char *szOut, int cbOut)
{
    if (szDevice == nullptr || szUuid == nullptr || pSpace == nullptr || pHash == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad Parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const VSPACE_LAYER_OP *table = kvspace::LayerTable();
    const int rows = kvspace::LayerRowCount();
    int first = 0;
    // In the built-in table HA is row 1, so first becomes 2 and only SNAPSHOT_ORG can load. A type
    // without a row leaves 0, and every recorded layer is loaded.
    for (int i = 0; i < rows; ++i)
        if (table[i].type == type)
            first = i + 1;
    char szCurrent[128];
    if (kvspace::DevCopy(szDevice, szCurrent, sizeof(szCurrent)) != 0)
        return -1;
    for (int i = first; i < rows; ++i) {
        const VSPACE_LAYER_OP *row = &table[i];
        if (KLIBCSzHashGetValue(pHash, row->name) == nullptr)
            continue;
        void *pConfig = row->ConfigGet != nullptr ? row->ConfigGet() : nullptr;
        void *pFound = nullptr;
        if (pConfig != nullptr && row->ConfSearch != nullptr) {
            VSPACE_CONF_SEARCH_INPUT search = {szUuid, pSpace, pConfig};
            // Zero means nothing was found; the layer is still loaded, with a null config.
            if (row->ConfSearch(&search, &pFound) == 0) {
                pFound = nullptr;
                syslog(LOG_ERR, "%s:%d Failed to find config of [%s] on space [%s]", KLIB_SRC, __LINE__, row->name,
                       pSpace->device);
            }
        }
        char szNew[128] = "";
        VSPACE_LOAD_INPUT in = {szCurrent, pSpace, pFound};
        int rc = row->Load != nullptr ? row->Load(&in, szNew) : VSPACE_LAYER_NOT_APPLICABLE;
        szNew[sizeof(szNew) - 1] = '\0';
        // The config must outlive Load, whose input may carry an item found in it.
        if (pConfig != nullptr && row->ConfigFree != nullptr)
            row->ConfigFree(pConfig);
        // A Load that gives no device name counts as failed too, as the next layer would have
        // nothing to sit on.
        if (rc < 0 || szNew[0] == '\0') {
            syslog(LOG_ERR, "%s:%d Failed to load [%s] on [%s]", KLIB_SRC, __LINE__, row->name, szCurrent);
            KLIB_ERR(ERR_SYSTEM);
            return -1;
        }
        kvspace::DevCopy(szNew, szCurrent, sizeof(szCurrent));
    }
    if (szOut != nullptr && cbOut > 0)
        return kvspace::DevCopy(szCurrent, szOut, cbOut);
    return 0;
}

void kvspace::LayersReloadAbove(const char *szSrc, uint32_t type, const char *szDevice, const char *szUuid,
                                SPACE_INFO *pSpace, KLIBSZHASH *pHash, char *szOut, int cbOut)
{
    char szTop[128];
    if (VSpaceLayersLoadAbove(type, szDevice, szUuid, pSpace, pHash, szTop, sizeof(szTop)) != 0) {
        syslog(LOG_ERR, "%s:%d failed to reload layer for [%X] on device [%s] of space [%s]", szSrc, __LINE__, type,
               szDevice, pSpace->device);
        // The caller's szOut keeps what it held before.
        return;
    }
    if (szOut != nullptr && cbOut > 0)
        DevCopy(szTop, szOut, cbOut);
}
