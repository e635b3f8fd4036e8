#include "kest/sysnotify.h"

int KESTSysNotifySendNotifiction(const char *szTag, KLIBSZHASH **ppHash)
{
    return KESTSysNotifySendNotifictionEx(szTag, ppHash, 0);
}
