/*
 * Carries the older power settings into the power schedule: up to two numbered auto_poweron
 * settings become power-on entries, and the scheduled /sbin/poweroff job becomes one power-off
 * entry. The two halves are independent: a failed store of the first does not stop the second, and
 * either one makes the step return -1.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kest/conf.h"
#include "kest/file.h"
#include "kest/power.h"
#include "kest/schedule.h"
#include "system/system_step.h"

namespace {

// One old power-on setting as a schedule entry {enabled, days, hour, minute};
// false when its keys are missing or the date does not parse.
bool OldPowerOnEntry(int i, uint8_t *pEntry)
{
    char szKey[64], szEnable[128], szDate[128];
    snprintf(szKey, sizeof szKey, "%s%d", "auto_poweron_enable", i);
    if (KLIBCFileGetKeyValue(SZF_KEST_INFO, szKey, szEnable, sizeof szEnable, 0) <= 0)
        return false;
    snprintf(szKey, sizeof szKey, "%s%d", "auto_poweron_date", i);
    if (KLIBCFileGetKeyValue(SZF_KEST_INFO, szKey, szDate, sizeof szDate, 0) <= 0)
        return false;
    // All nine numbers must parse. "7:30,0,1,0,0,0,1,0" gives hour 7, minute 30 and the day mask 2
    // + 32 = 34.
    int hour, minute, day[7];
    if (sscanf(szDate, "%d:%d,%d,%d,%d,%d,%d,%d,%d", &hour, &minute, &day[0], &day[1], &day[2], &day[3], &day[4],
               &day[5], &day[6]) != 9)
        return false;
    uint8_t mask = 0;
    for (int d = 0; d < 7; ++d)
        if (day[d] != 0)
            mask |= uint8_t(1u << d);
    pEntry[0] = strcmp(szEnable, "yes") == 0 ? 1 : 0;
    pEntry[1] = mask;
    // Out of range, negatives included, is midnight: a byte would wrap them.
    pEntry[2] = hour >= 0 && hour <= 23 ? uint8_t(hour) : 0;
    pEntry[3] = minute >= 0 && minute <= 59 ? uint8_t(minute) : 0;
    return true;
}

}  // namespace

int UpdateSchedPowerConfig(void)
{
    int ret = 0;
    if (!KESTAutoPowerOnIsSupported()) {
        ret = -1;
    } else {
        uint8_t on[8];
        int count = 0;
        // The slot follows count, not i: if only setting 2 is valid it still fills the first four
        // bytes, so no unset entry is stored.
        for (int i = 1; i <= 2; ++i)
            if (OldPowerOnEntry(i, on + 4 * count))
                ++count;
        if (count > 0 && KESTPowerScheduleSet(0, count, on) < 0)
            ret = -1;
        KESTSCHEDULE s{};
        if (KESTScheduleGet("/sbin/poweroff", &s) == 1) {
            // The mask 127 keeps the seven day bits; the leading 1 marks the entry enabled.
            const uint8_t off[4] = {1, uint8_t(s.dwWdayMask & 127), uint8_t(s.iStartHour), uint8_t(s.iMinute)};
            if (KESTPowerScheduleSet(1, 1, off) < 0)
                ret = -1;
        }
    }
    UPDT_STEP_ERR("%s, err=%d", __func__, ret);
    return ret;
}
