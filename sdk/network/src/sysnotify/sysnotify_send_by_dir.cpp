#include "kest/sysnotify.h"

int SysNotifySendByDir(const char *szTag, const char *szDir, const char *szFilter, KLIBSZHASH **ppHash, int fWait)
{
    return SysNotifySendToChannels(szTag, szDir, szFilter, ppHash, fWait, 2);
}
