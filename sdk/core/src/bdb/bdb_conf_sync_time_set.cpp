#include <cstring>

#include "bdb_internal.h"

int KLIBCBdbConfSyncTimeSet(KLIBBDB *pDb, time_t timeSync)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pDb))
        return -1;
    // A 32-bit number in the host's byte order, as every build stored it.
    uint32_t value = static_cast<uint32_t>(timeSync);
    if (0 != KLIBCBdbSet(pDb, KLIBBDB_KEY_SYNC_TIME, strlen(KLIBBDB_KEY_SYNC_TIME), &value, sizeof(value)))
        return -1;
    return KBDB_FLUSH(pDb);
}
