/*
 * Gives a unit whose runAutoupdateZEM is "yes" a scheduled run of the PHP update script, at a
 * random time on two days of the week, unless a schedule with the same command exists.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kest/conf.h"
#include "kest/file.h"
#include "kest/plat_time.h"
#include "kest/schedule.h"
#include "system/system_step.h"

int UpdateAutoUpdateSchedule(void)
{
    char szRun[16] = "";
    int n = KLIBCFileGetKeyValue(SZF_KEST_INFO, "runAutoupdateZEM", szRun, sizeof szRun, 0);
    if (n < 0) {
        UPDT_STEP_ERR("Failed to get runAutoupdateZEM in kestinfo.conf.");
        return -1;
    }
    if (n == 0 || strcmp(szRun, "yes") != 0)
        return 0;
    KESTSCHEDULE s;
    memset(&s, 0, sizeof s);
    snprintf(s.szCmd, sizeof s.szCmd, "%s -n -d %s %s", "/usr/bin/php", "safe_mode_exec_dir=''",
             "/usr/kest/bin/autoupdate.php");
    // The job the user has (or one made before) stays as it is.
    KESTSCHEDULE existing;
    int found = KESTScheduleGet(s.szCmd, &existing);
    // 1 is an existing job and ends the step well; 0 goes on to create one, and other results fail
    // the step.
    if (found != 0)
        return found == 1 ? 0 : -1;
    static const uint32_t kDays[] = {18, 36, 72};  // Mon+Thu, Tue+Fri, Wed+Sat
    srand(unsigned(KPlatTime()));
    // Bit 0 is Sunday: 18 is 2 + 16, bits 1 and 4, so Monday and Thursday.
    s.dwWdayMask = kDays[rand() % 3];
    s.iStartHour = rand() % 24;
    s.iLastHour = s.iStartHour;
    s.iMinute = rand() % 60;
    s.iInterval = 0;
    if (KESTScheduleSet(&s, 0) != 0) {
        UPDT_STEP_ERR("Failed to set auto update schedule.");
        return -1;
    }
    return 0;
}
