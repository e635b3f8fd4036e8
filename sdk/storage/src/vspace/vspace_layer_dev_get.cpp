/*
 * Looks up a layer's device in a parsed entry, by the name that belongs to its type.
 */
#include <syslog.h>

#include "kest/err.h"
#include "vspace_internal.h"

int VSpaceLayerDevGet(KLIBSZHASH *pHash, uint32_t type, char *szOut, int cbOut)
{
    if (pHash == nullptr || szOut == nullptr || cbOut < 1) {
        syslog(LOG_ERR, "%s:%d BAD PARAMETERS", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const char *szName = VSpaceLayerNameGet(type);
    const char *szDev = szName != nullptr ? KLIBCSzHashGetValue(pHash, szName) : nullptr;
    // An absent layer is an ordinary result: -1 without a log line.
    if (szDev == nullptr)
        return -1;
    return kvspace::DevCopy(szDev, szOut, cbOut);
}
