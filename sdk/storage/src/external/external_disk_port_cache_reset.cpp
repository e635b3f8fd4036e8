/*
 * Zeroes the kept port masks, which makes the next mask lookup load them again.
 */
#include "external_internal.h"

void KESTExternalDiskPortCacheReset(void)
{
    kext::g_portMasks = kext::PortMasks();
}
