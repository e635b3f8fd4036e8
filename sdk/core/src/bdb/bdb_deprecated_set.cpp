/*
 * Writes the flag as an int32_t, with the same key length that KLIBCBdbDeprecatedGet looks up.
 */
#include "bdb_internal.h"

int KLIBCBdbDeprecatedSet(KLIBBDB *pDb, int flag)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pDb))
        return -1;
    int32_t value = flag;
    return KLIBCBdbSet(pDb, KLIBBDB_KEY_DEPRECATED, sizeof(KLIBBDB_KEY_DEPRECATED), &value, sizeof(value));
}
