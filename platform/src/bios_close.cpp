/*
 * Closes a BIOS descriptor with close(2) and returns its result unchanged.
 */
#include "kest/plat_bios.h"

#include <unistd.h>

int KPlatBiosClose(int fd)
{
    return close(fd);
}
