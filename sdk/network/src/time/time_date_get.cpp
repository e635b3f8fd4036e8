#include <ctime>

#include "kest/err.h"
#include "kest/plat_time.h"
#include "kest/time.h"

int KESTTimeDateGet(KESTTIMEDATE *pTime)
{
    if (pTime == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // The zone may have changed since this process first read it.
    tzset();
    time_t now = KPlatTime();
    struct tm tm{};
    if (now == static_cast<time_t>(-1) || localtime_r(&now, &tm) == nullptr) {
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    *pTime = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    return 0;
}
