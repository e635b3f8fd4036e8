/* Accessors of the appliance's main settings file and of its factory defaults
 * with the model's capability keys. */
#ifndef KEST_CONF_H
#define KEST_CONF_H

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_KEST_INFO "/etc/kestinfo.conf"
#define SZF_DEF_KESTINFO "/etc.defaults/kestinfo.conf"

/* Sets key="value" in /etc/kestinfo.conf under its exclusive lock (5 s);
 * 0, or -1 (ERR_BAD_PARAMETERS, ERR_LOCK_FAILED, the rewrite's code, ERR_UNLOCK_FAILED). */
int KLIBCINFOSetKeyValue(const char *szKey, const char *szValue);
/* The code-page id of "codepage" ("codepage_mediaservice" for selector 4); 0, or -1. */
int KLIBCConfCodePageGet(int selector, int *pCodePage);
/* The number of disk slots ("maxdisks" of the defaults), 0 when unknown. */
int KLIBCConfMaxDisksGet(void);
/* 1 when the capability key of the defaults is "yes" in any letter case, else 0. */
int KLIBCConfIsSupport(const char *szKey);
/* 1 when the model supports RAID, else 0. */
int KLIBCConfSupportRaid(void);

#ifdef __cplusplus
}
#endif

#endif /* KEST_CONF_H */
