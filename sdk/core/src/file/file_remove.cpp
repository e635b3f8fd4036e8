/*
 * Deletes a file or an empty folder, as remove() takes either.
 */
#include <cstdio>
#include <unistd.h>

#include "kest/err.h"
#include "kest/file.h"

int KLIBCFileRemove(const char *szPath)
{
    if (szPath == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return remove(szPath);
}
