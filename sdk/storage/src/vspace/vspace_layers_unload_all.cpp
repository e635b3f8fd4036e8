/*
 * Takes down every recorded layer of a space from the top, removing each from the hash as it goes.
 * On success szOut gets the device left at the bottom, and pUnloaded the type bits of what came
 * down.
 */
#include <cstdio>
#include <syslog.h>

#include "kest/err.h"
#include "vspace_internal.h"

int VSpaceLayersUnloadAll(SPACE_INFO *pSpace, KLIBSZHASH **ppHash, char *szOut, int cbOut, uint32_t *pUnloaded)
{
    if (pSpace == nullptr || ppHash == nullptr || *ppHash == nullptr || szOut == nullptr || cbOut < 1 ||
        pUnloaded == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad Parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const VSPACE_LAYER_OP *table = kvspace::LayerTable();
    char szCurrent[128];
    if (kvspace::DevCopy(pSpace->device, szCurrent, sizeof(szCurrent)) != 0)
        return -1;
    uint32_t unloaded = 0;
    for (int i = kvspace::LayerRowCount() - 1; i >= 0; --i) {
        const char *szValue = KLIBCSzHashGetValue(*ppHash, table[i].name);
        if (szValue == nullptr)
            continue;
        // A copy, because VSpaceLayerUnloadOne removes the key this value belongs to, and the name
        // is still needed if a later step there fails.
        char szDev[128];
        if (kvspace::DevCopy(szValue, szDev, sizeof(szDev)) != 0)
            return -1;
        if (VSpaceLayerUnloadOne(table[i].type, szDev, pSpace, ppHash, szCurrent, sizeof(szCurrent)) != 0) {
            // On failure szOut names the layer device that did not come down, and pUnloaded tells
            // which layers above it already have.
            snprintf(szOut, size_t(cbOut), "%s", szDev);
            syslog(LOG_ERR, "%s:%d Failed to unload layer [%s] of flashcache on [%s] of space [%s]", KLIB_SRC,
                   __LINE__, table[i].name, szDev, pSpace->device);
            *pUnloaded = unloaded;
            return -1;
        }
        unloaded |= table[i].type;
    }
    *pUnloaded = unloaded;
    return kvspace::DevCopy(szCurrent, szOut, cbOut);
}
