/*
 * Sleeps for real unless sleep_instant exists, when the request is logged in microseconds and 0
 * returned.
 */
#include "kest/plat_time.h"

#include <string>
#include <sys/time.h>
#include <unistd.h>

#include "plat_sim.h"

int KPlatUSleep(unsigned long usec)
{
#ifndef KEST_APPLIANCE
    if (kplat::ControlExists("sleep_instant")) {
        kplat::AppendControl("sleeps", "u " + std::to_string(usec));
        return 0;
    }
#endif
    return usleep(useconds_t(usec));
}
