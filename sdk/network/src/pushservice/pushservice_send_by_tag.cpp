/*
 * Chooses between customised and standard text for a push event. The lookup is only a probe: its
 * subject and body are dropped, and the sender reads the text again from the file named here.
 */
#include "kest/mail.h"
#include "kest/pushservice.h"
#include "kest/sysnotify.h"

void PushserviceSendByTag(const char *szCategory, const char *szChannels, const char *szTag, KLIBSZHASH **ppHash,
                          KLIBSZHASH **ppExtra, int fWait)
{
    char subject[4096] = {}, body[4096] = {};
    bool custom = szTag != nullptr && KESTSysNotifyGetNotificationContent(SZF_NOTIFY_CUSTOM_MAILS, szTag, subject,
                                                                          sizeof subject, body, sizeof body) == 0;
    KESTPushserviceSendNotificationForToken(szCategory, szTag, custom ? SZF_NOTIFY_CUSTOM_MAILS : nullptr, szChannels,
                                            ppHash, ppExtra, fWait);
}
