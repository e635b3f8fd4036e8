/*
 * Forgets the kept mdp major number, so the next component size lookup reads /proc/devices again.
 */
#include "raid_internal.h"

void KESTRAIDMdpMajorCacheReset(void)
{
    kraid::g_mdpMajor = -1;
}
