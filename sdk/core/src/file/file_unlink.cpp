/*
 * Removes a name with unlink, whose result and errno reach the caller.
 */
#include <cstdio>
#include <unistd.h>

#include "kest/err.h"
#include "kest/file.h"

int KLIBCFileUnlink(const char *szPath)
{
    if (szPath == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return unlink(szPath);
}
