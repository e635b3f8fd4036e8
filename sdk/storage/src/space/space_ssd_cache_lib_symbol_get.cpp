/*
 * Forwards to the shared symbol lookup, adding KLIB_SRC as source name.
 */
#include "dl_internal.h"
#include "kest/space.h"

void *SSDCacheLibSymbolGet(void **pHandle, const char *szLibrary, const char *szSymbol)
{
    return kstor::LibSymbolGet(KLIB_SRC, pHandle, szLibrary, szSymbol);
}
