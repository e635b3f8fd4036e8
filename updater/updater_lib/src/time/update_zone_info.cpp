/*
 * Reads the current time zone and passes the same name back to the setter; a failure of either
 * returns -1.
 */
#include <memory>
#include <new>
#include <syslog.h>

#include "kest/err.h"
#include "kest/time.h"
#include "kest/updt_time.h"
#include "step/step_log.h"

int UpdateZoneInfo(void)
{
    char szZone[256] = "";
    // Declared out here because zone may point into it until the setter has run.
    std::unique_ptr<char[]> big;
    const char *zone = szZone;
    int need = 0;
    if (KESTZoneGet(szZone, sizeof szZone, &need) != 0) {
        // Only a buffer that was too small earns a second try, with the size reported in need.
        bool again = KLIBCErrGet() == ERR_BUFFER_TOO_SMALL && need > 0;
        if (again) {
            big.reset(new (std::nothrow) char[size_t(need)]);
            again = big != nullptr && KESTZoneGet(big.get(), need, &need) == 0;
            zone = big.get();
        }
        if (!again) {
            UPDT_STEP_ERR("get timezone failed");
            return -1;
        }
    }
    syslog(LOG_WARNING, "update zoneinfo: %s", zone);
    // The setter takes the daylight-saving rule from the zone itself.
    if (KESTZoneSet(zone) != 1) {
        UPDT_STEP_ERR("set timezone failed");
        return -1;
    }
    return 0;
}
