/*
 * Reads the export map word with its own ioctl request. Off the appliance the simulation is asked
 * first, and a failed answer leaves *pValue untouched.
 */
#include "kest/plat_bios.h"

#include <cerrno>
#include <sys/ioctl.h>

#include "bios_sim.h"

int KPlatBiosExportMapGet(int fd, uint32_t *pValue)
{
    if (pValue == nullptr) {
        errno = EINVAL;
        return -1;
    }
#ifndef KEST_APPLIANCE
    int rc = 0;
    uint32_t answer = 0;
    if (kplat::bios::Query(fd, KPLAT_BIOS_EXPORT_MAP_REQUEST, &answer, &rc)) {
        if (rc == 0)
            *pValue = answer;
        return rc;
    }
#endif
    return ioctl(fd, KPLAT_BIOS_EXPORT_MAP_REQUEST, pValue);
}
