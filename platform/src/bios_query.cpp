/*
 * Passes a query record to the BIOS device. Off the appliance the simulation sees only its code,
 * and answer is stored only when the result is 0.
 */
#include "kest/plat_bios.h"

#include <cerrno>
#include <sys/ioctl.h>

#include "bios_sim.h"

int KPlatBiosQuery(int fd, KPLAT_BIOS_QUERY *pQuery)
{
    if (pQuery == nullptr) {
        errno = EINVAL;
        return -1;
    }
#ifndef KEST_APPLIANCE
    int rc = 0;
    uint32_t answer = 0;
    if (kplat::bios::Query(fd, pQuery->code, &answer, &rc)) {
        if (rc == 0)
            pQuery->answer = answer;
        return rc;
    }
#endif
    return ioctl(fd, KPLAT_BIOS_QUERY_REQUEST, pQuery);
}
