/*
 * Goes from a device back to its space: the first entry that holds the device as the value of some
 * item gives its SPACE value.
 */
#include <cerrno>
#include <cstdio>
#include <string>
#include <syslog.h>

#include "kest/err.h"
#include "vspace_internal.h"

int KESTVirtualSpaceLayerSpacePathGet(const char *szDevice, char *szOut, int cbOut)
{
    if (szDevice == nullptr || szOut == nullptr || cbOut <= 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    int rc = -1;
    bool matched = false;
    if (kvspace::ParsedEntriesScan(KLIB_SRC, [&](KLIBSZHASH *pHash) {
            const char *szSpace = KLIBCSzHashGetValue(pHash, "SPACE");
            if (szSpace == nullptr)
                return true;
            // Every item, in the hash's slot order.
            for (uint32_t i = 0; i < pHash->nBuckets; ++i) {
                const KLIBSZHASHSLOT &slot = pHash->slots[i];
                // Keys are not compared, so the SPACE item matches too: asking with the space's
                // own device gives that device back. Slots without a key or value are skipped.
                if (slot.szKey == nullptr || slot.szValue == nullptr || std::string_view(slot.szValue) != szDevice)
                    continue;
                matched = true;
                rc = kvspace::DevCopy(szSpace, szOut, cbOut);
                return false;
            }
            return true;
        }) != 0)
        return -1;
    if (!matched)
        KLIB_ERR(ERR_NO_DEVICE);
    return rc;
}
