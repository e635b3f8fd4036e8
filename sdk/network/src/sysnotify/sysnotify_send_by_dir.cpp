// An entry level of the notification dispatch: reports under its name.
#undef KLIB_SRC
#define KLIB_SRC "sysnotify_send_notification"
#include "kest/sysnotify.h"

int SysNotifySendByDir(const char *szTag, const char *szDir, const char *szFilter, KLIBSZHASH **ppHash, int fWait)
{
    return SysNotifySendToChannels(szTag, szDir, szFilter, ppHash, fWait, 2);
}
