/*
 * Sleeps for real unless sleep_instant exists, when the request is logged and reported as slept in
 * full.
 */
#include "kest/plat_time.h"

#include <string>
#include <sys/time.h>
#include <unistd.h>

#include "plat_sim.h"

unsigned int KPlatSleep(unsigned int seconds)
{
#ifndef KEST_APPLIANCE
    if (kplat::ControlExists("sleep_instant")) {
        kplat::AppendControl("sleeps", "s " + std::to_string(seconds));
        return 0;
    }
#endif
    return sleep(seconds);
}
