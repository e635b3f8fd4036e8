/* System notifications: the administrator's customised texts and the filter
 * of channels per event. */
#ifndef KEST_SYSNOTIFY_H
#define KEST_SYSNOTIFY_H

#include "kest/szhash.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_NOTIFY_FILTER "/usr/kest/etc/notification/notification_filter.setting"

/* The raw subject and body of the tag's section (no tag is replaced; the
 * buffers are not cleared first). 0 when the section exists, else -1. */
int KESTSysNotifyGetNotificationContent(const char *szFile, const char *szTag, char *szSubject, int cbSubject,
                                        char *szBody, int cbBody);
/* 1 when the filter file lets the event use the channel ("mail", "sms",
 * "mobile", "msn", "skype"), else 0. */
int SysNotifyFilterCheck(const char *szTag, const char *szChannel, const char *szFilterFile);
int SysNotifyFilterCheckDefault(const char *szTag, const char *szChannel);

/* ---- Dispatch ----
 * A system event to the desktop notice, mail, SMS and push channels that
 * the settings and the filter allow. fWait 0 lets the senders work in
 * detached children. 0, or -1 for the early failures (arguments, no mail
 * settings, a tag missing from the chosen customised template, no mail
 * text, no host name for the push). */
int KESTSysNotifySendNotifiction(const char *szTag, KLIBSZHASH **ppHash);
int KESTSysNotifySendNotifictionEx(const char *szTag, KLIBSZHASH **ppHash, int fWait);
int SysNotifySendByDir(const char *szTag, const char *szDir, const char *szFilter, KLIBSZHASH **ppHash, int fWait);
int SysNotifySendToChannels(const char *szTag, const char *szDir, const char *szFilter, KLIBSZHASH **ppHash, int fWait,
                            int prefixMode);

#ifdef __cplusplus
}
#endif

#endif /* KEST_SYSNOTIFY_H */
