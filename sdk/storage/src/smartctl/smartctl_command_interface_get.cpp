#include "kest/disk.h"
#include "smartctl_internal.h"

SMART_COMMAND_INTERFACE SmartCommandInterfaceGet(const char *szDevPath)
{
    switch (KESTDiskTypeGet(szDevPath)) {
    case 1:
        return sat_command_interface;
    case 2:
        return sas_command_interface;
    default:
        // A failed test (-1) falls back to the plain IDE driver.
        return KESTDiskIsMvSocDriver(szDevPath) == 1 ? marvell_command_interface : ata_command_interface;
    }
}
