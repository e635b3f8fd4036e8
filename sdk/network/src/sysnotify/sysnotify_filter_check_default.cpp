/*
 * Runs the filter check against the default file, the one that is generated when missing.
 */
#include "kest/sysnotify.h"

int SysNotifyFilterCheckDefault(const char *szTag, const char *szChannel)
{
    return SysNotifyFilterCheck(szTag, szChannel, SZF_NOTIFY_FILTER);
}
