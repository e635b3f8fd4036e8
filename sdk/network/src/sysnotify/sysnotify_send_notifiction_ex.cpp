// An entry level of the notification dispatch: reports under its name.
#undef KLIB_SRC
#define KLIB_SRC "sysnotify_send_notification"
#include "kest/mail.h"
#include "kest/sysnotify.h"

int KESTSysNotifySendNotifictionEx(const char *szTag, KLIBSZHASH **ppHash, int fWait)
{
    char subject[4096] = {}, body[4096] = {};
    // Only the existence of a custom entry for the tag matters here: it selects the custom
    // directory, while null selects the default templates. The buffers are dropped, as
    // NotifyChannels reads the texts again.
    bool custom = szTag != nullptr && KESTSysNotifyGetNotificationContent(SZF_NOTIFY_CUSTOM_MAILS, szTag, subject,
                                                                          sizeof subject, body, sizeof body) == 0;
    return SysNotifySendByDir(szTag, custom ? SZF_NOTIFY_CUSTOM_DIR : nullptr, SZF_NOTIFY_FILTER, ppHash, fWait);
}
