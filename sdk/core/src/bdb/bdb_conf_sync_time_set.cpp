#include "bdb_internal.h"

int KLIBCBdbConfSyncTimeSet(KLIBBDB *pDb, time_t timeSync)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pDb))
        return -1;
    // Seconds alone say nothing finer: a stamp of another state goes.
    return KLIBCBdbSyncTimePut(pDb, timeSync, nullptr, false);
}
