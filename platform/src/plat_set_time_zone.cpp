/*
 * Sets the kernel's minutes west of UTC, or off the appliance writes them to a control file.
 */
#include "kest/plat_time.h"

#include <string>
#include <sys/time.h>

#include "plat_sim.h"

int KPlatSetTimeZone(int iMinutesWest)
{
#ifdef KEST_APPLIANCE
    struct timezone tz = {iMinutesWest, 0};
    return settimeofday(nullptr, &tz);
#else
    kplat::WriteControl("timezone", std::to_string(iMinutesWest));
    return 0;
#endif
}
