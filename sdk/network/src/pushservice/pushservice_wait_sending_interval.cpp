#include <cstdlib>

#include "kest/file.h"
#include "kest/plat_time.h"
#include "kest/pushservice.h"
#include "notify_internal.h"

static long PushKeyNumber(const char *szKey)
{
    char buf[32] = {};
    if (KLIBCFileGetKeyValue(knotify::kKestInfo, szKey, buf, sizeof buf, 0) <= 0) return 0;
    return std::strtol(buf, nullptr, 10);
}

void PushserviceWaitSendingInterval(void)
{
    long interval = PushKeyNumber("pushservice_sending_interval");
    long last = PushKeyNumber("pushservice_last_sending_time");
    long now = long(KPlatTime());
    // A last time ahead of the clock counts as now: the wait is one interval at most.
    if (last > now) last = now;
    // At most the seconds left at the start, even when the clock stands still.
    long left = interval - (now - last);
    for (long i = 0; i < left && now - last < interval; ++i) {
        KPlatSleep(1);
        now = long(KPlatTime());
    }
}
