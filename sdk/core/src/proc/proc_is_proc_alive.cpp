/*
 * Asks KLIBCProcPs for the count alone; its -1 also gives 0.
 */
#include "kest/proc.h"

#include "kest/err.h"

int KLIBCProcIsAlive(const char *szName)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szName)) {
        return 0;
    }
    return KLIBCProcPs(szName, nullptr, 0) > 0 ? 1 : 0;
}
