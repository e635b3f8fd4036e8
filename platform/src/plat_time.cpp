/*
 * Returns the time in the clock control file when that starts with a number, and otherwise the
 * system's time.
 */
#include "kest/plat_time.h"

#include <charconv>
#include <string>
#include <sys/time.h>
#include <unistd.h>

#include "plat_sim.h"

time_t KPlatTime(void)
{
#ifndef KEST_APPLIANCE
    if (auto text = kplat::ReadControl("clock")) {
        long long v = 0;
        auto [p, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
        if (ec == std::errc())
            return time_t(v);
    }
#endif
    return time(nullptr);
}
