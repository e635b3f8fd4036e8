/*
 * Opens the BIOS device and sets ERR_OPEN_FAILED on failure; the caller closes the descriptor.
 */
#include "kest/err.h"
#include "kest/plat_bios.h"
#include "kest/power.h"

int KESTBiosOpen(void)
{
    int fd = KPlatBiosOpen();
    if (fd < 0)
        KLIB_ERR(ERR_OPEN_FAILED);
    return fd;
}
