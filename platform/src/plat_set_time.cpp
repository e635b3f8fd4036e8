/*
 * Sets the system clock, or off the appliance the clock file that KPlatTime reads back.
 */
#include "kest/plat_time.h"

#include <string>
#include <sys/time.h>
#include <unistd.h>

#include "plat_sim.h"

int KPlatSetTime(time_t t)
{
#ifdef KEST_APPLIANCE
    struct timeval tv = {t, 0};
    return settimeofday(&tv, nullptr);
#else
    kplat::WriteControl("clock", std::to_string((long long)t));
    return 0;
#endif
}
