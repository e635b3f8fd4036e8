/*
 * Opens the BIOS device read-write and close-on-exec, so exec'd programs don't inherit it.
 */
#include "kest/plat_bios.h"

#include <fcntl.h>

int KPlatBiosOpen(void)
{
    return open(KPLAT_BIOS_DEVICE, O_RDWR | O_CLOEXEC);
}
