#include <cstdio>

#include "schedule_internal.h"

bool ksched::LineFormat(const KESTSCHEDULE *pSched, char *buf)
{
    char hours[32], wdays[32] = {};
    if (pSched->iInterval != 0 && pSched->iStartHour != pSched->iLastHour)
        std::snprintf(hours, sizeof hours, "%d-%d/%d", pSched->iStartHour, pSched->iLastHour,
                      pSched->iInterval);
    else
        std::snprintf(hours, sizeof hours, "%d", pSched->iStartHour);
    if (pSched->dwWdayMask == 127) {
        wdays[0] = '*';
    } else {
        size_t n = 0;
        for (int d = 0; d <= 6; ++d)
            if (pSched->dwWdayMask & (1u << d)) {
                if (n > 0) wdays[n++] = ',';
                wdays[n++] = static_cast<char>('0' + d);
            }
    }
    int n = std::snprintf(buf, kMaxLine + 1, "%d\t%s\t*\t*\t%s\troot\t%s", pSched->iMinute, hours, wdays,
                          pSched->szCmd);
    return n >= 0 && static_cast<size_t>(n) <= kMaxLine;
}
