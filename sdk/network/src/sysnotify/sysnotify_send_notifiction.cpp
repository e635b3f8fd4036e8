// An entry level of the notification dispatch: reports under its name.
#undef KLIB_SRC
#define KLIB_SRC "sysnotify_send_notification"
#include "kest/sysnotify.h"

int KESTSysNotifySendNotifiction(const char *szTag, KLIBSZHASH **ppHash)
{
    return KESTSysNotifySendNotifictionEx(szTag, ppHash, 0);
}
