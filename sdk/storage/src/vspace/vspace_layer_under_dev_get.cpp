#include <syslog.h>

#include "kest/err.h"
#include "vspace_internal.h"

int VSpaceLayerUnderDevGet(uint32_t type, KLIBSZHASH *pHash, char *szOut, int cbOut)
{
    if (pHash == nullptr || szOut == nullptr || cbOut < 1) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const VSPACE_LAYER_OP *table = kvspace::LayerTable();
    int rows = 0;
    while (table[rows].type != 0)
        ++rows;
    // Down from the top: after the given layer's row, the first present
    // layer is the one under it, the bottom row (flash cache) included: a
    // layer stacked on a cache must never be handed the uncached device.
    bool found = false;
    for (int i = rows - 1; i >= 0; --i) {
        if (found) {
            if (const char *szDev = KLIBCSzHashGetValue(pHash, table[i].name)) {
                return kvspace::DevCopy(szDev, szOut, cbOut);
            }
        } else if (table[i].type == type) {
            found = true;
        }
    }
    const char *szSpace = KLIBCSzHashGetValue(pHash, "SPACE");
    if (szSpace == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to load [%s] for layer [%X]", KLIB_SRC, __LINE__, "SPACE", type);
        return -1;
    }
    return kvspace::DevCopy(szSpace, szOut, cbOut);
}
