/*
 * Looks up a symbol in the HA library, loading it first if needed.
 */
#include <dlfcn.h>

#include "kest/err.h"
#include "vspace_internal.h"

int KESTHADlGetFP(const char *szSymbol, void **ppFunction)
{
    if (szSymbol == nullptr || ppFunction == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    int rc = KESTHADlInit();
    // A missing symbol still returns 0 with a null pointer, so callers must check both.
    if (rc == 0)
        *ppFunction = dlsym(kvspace::HaLibState().handle, szSymbol);
    return rc;
}
