/*
 * Releases an FS_INFO with free, so it must come from malloc; NULL is accepted.
 */
#include <cstdlib>

#include "kest/fs.h"

void FSInfoFree(FS_INFO *pInfo)
{
    free(pInfo);
}
