/*
 * A null command gives 0; otherwise the result is system()'s raw wait status.
 */
#include "kest/proc.h"

#include <cstdlib>

int KLIBCProcSystem(const char *szCmd)
{
    if (szCmd == nullptr) {
        return 0;
    }
    return system(szCmd);
}
