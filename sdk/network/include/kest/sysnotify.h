/* System notifications: the administrator's customised texts and the filter
 * of channels per event. */
#ifndef KEST_SYSNOTIFY_H
#define KEST_SYSNOTIFY_H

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

#ifdef __cplusplus
}
#endif

#endif /* KEST_SYSNOTIFY_H */
