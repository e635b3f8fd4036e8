/*
 * Passes on the configuration's RAID answer; KESTLVMVGSbEnum goes ahead only on 1.
 */
#include "kest/conf.h"
#include "kest/lvm.h"

int KESTLVMSupportRaid(void)
{
    return KLIBCConfSupportRaid();
}
