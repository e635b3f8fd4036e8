/*
 * Hands the symbol lookup to kstor::LibSymbolGet, adding KLIB_SRC as the source.
 */
#include "dl_internal.h"
#include "kest/vspace.h"

void *VSpaceLibSymbolGet(void **pHandle, const char *szLibrary, const char *szSymbol)
{
    return kstor::LibSymbolGet(KLIB_SRC, pHandle, szLibrary, szSymbol);
}
