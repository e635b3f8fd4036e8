/*
 * Decides whether the filter file lets an event's tag go to a channel: 1 for yes, 0 otherwise,
 * also for a null argument or an absent tag. If the default filter is missing, an external tool is
 * run first to create it; other filter files get no such help.
 */
#include <cstring>
#include <sys/stat.h>

#include "kestcore/proc_run.h"
#include "kest/file.h"
#include "kest/sysnotify.h"

int SysNotifyFilterCheck(const char *szTag, const char *szChannel, const char *szFilterFile)
{
    if (szTag == nullptr || szChannel == nullptr || szFilterFile == nullptr) return 0;
    struct stat st {};
    if (std::strcmp(szFilterFile, SZF_NOTIFY_FILTER) == 0 && stat(szFilterFile, &st) != 0) {
        // The notification tool writes the default filter; its result is not needed.
        kproc::RunSpec job;
        job.szProg = "/usr/kest/bin/notification_utils";
        job.argv = {"notification_utils", "--sync_setting"};
        job.ulSec = 30;
        kproc::RunCapture(job);
    }
    char value[4096] = {};
    if (KLIBCFileGetKeyValue(szFilterFile, szTag, value, sizeof value, 0) <= 0) return 0;
    // This is a substring test: the value "mail,sms" allows both "mail" and "sms".
    return std::strstr(value, szChannel) != nullptr ? 1 : 0;
}
