/*
 * Releases a record that KESTDiskInfoGet allocated; null does nothing.
 */
#include <cstdlib>

#include "kest/disk.h"

void KESTDiskInfoFree(DISK_INFO *pInfo)
{
    free(pInfo);
}
