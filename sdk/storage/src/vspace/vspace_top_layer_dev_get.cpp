#include <syslog.h>

#include "kest/err.h"
#include "vspace_internal.h"

int VSpaceTopLayerDevGet(KLIBSZHASH *pHash, char *szOut, int cbOut)
{
    if (pHash == nullptr || szOut == nullptr || cbOut < 1) {
        syslog(LOG_ERR, "%s:%d BAD PARAMETERS", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const char *szTop = nullptr;
    for (const VSPACE_LAYER_OP *row = kvspace::LayerTable(); row->type != 0; ++row)
        if (const char *szDev = KLIBCSzHashGetValue(pHash, row->name))
            szTop = szDev;  // the table runs bottom to top: the last one found is the top
    if (szTop == nullptr)
        return -1;
    return kvspace::DevCopy(szTop, szOut, cbOut);
}
