/*
 * Searches a map file backwards: its keys are the numbers and its values the GUIDs, so the keys
 * are walked until one holds the wanted GUID. The port type picks the file, and both containers
 * are freed at the single exit.
 */
#include <charconv>
#include <cstring>
#include <syslog.h>

#include "kest/disk.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/szhash.h"
#include "kest/szlist.h"

int KESTDiskGuidGetPostfixNumber(const char *szGuid, int32_t *pNumber, DISK_PORT_TYPE type)
{
    if (szGuid == nullptr || pNumber == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    *pNumber = -1;
    const char *map = type == DISK_PORT_TYPE_ESATA ? "/usr/kest/etc/esatano_guid.map"
                      : type == DISK_PORT_TYPE_USB ? "/usr/kest/etc/usbno_guid.map"
                                                   : nullptr;
    if (map == nullptr) {
        syslog(LOG_ERR, "%s:%d DISK_PORT_TYPE unsupported %d", KLIB_SRC, __LINE__, int(type));
        return -1;
    }
    KLIBSZHASH *hash = KLIBCSzHashAlloc(1024);
    KLIBSZLIST *keys = KLIBCSzListAlloc(1024);
    // Stays -1 through a failed allocation, a map that cannot be read and a search without a
    // match.
    int ret = -1;
    if (hash == nullptr || keys == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
    } else if (KLIBCFileGetPair(map, &hash) >= 0 && KLIBCSzHashEnumKey(hash, &keys) >= 0) {
        // The first usable match ends the loop; a matching value under a key that is no number
        // does not.
        for (int i = 0; i < keys->nItem && ret != 0; ++i) {
            const char *key = keys->items[i];
            const char *value = KLIBCSzHashGetValue(hash, key);
            if (value == nullptr || strcmp(value, szGuid) != 0)
                continue;
            // Only a whole decimal key is a number.
            int32_t number = 0;
            const char *end = key + strlen(key);
            auto [p, ec] = std::from_chars(key, end, number);
            // "12" is consumed to its end and gives 12; "12a" stops at the 'a' and is passed over.
            if (ec == std::errc() && p == end) {
                *pNumber = number;
                ret = 0;
            }
        }
    }
    KLIBCSzListFree(keys);
    KLIBCSzHashFree(hash);
    return ret;
}
