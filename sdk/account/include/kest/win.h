/* Windows-domain membership, read side: what the SMB configuration says, the
 * domain-info cache, SID lookups through wbinfo, the fetch of the domain's user
 * and group lists, the KDC and PDC address files, and freshness tests of the
 * domain record stores and list files. */
#ifndef KEST_WIN_H
#define KEST_WIN_H

#include "kest/bdb.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_WIN_SMB_CONF     "/usr/kest/etc/smb.conf"
#define SZD_WIN_PRIVATE      "/usr/kest/etc/private/"
#define SZF_WIN_DOMAIN_INFO  SZD_WIN_PRIVATE "domain_info"
#define SZF_WIN_DOMAIN_USER  SZD_WIN_PRIVATE "domain_user"
#define SZF_WIN_DOMAIN_GROUP SZD_WIN_PRIVATE "domain_group"
#define SZF_WIN_KDC_IP       SZD_WIN_PRIVATE "kdc_ip"
#define SZF_WIN_PDC_IP       SZD_WIN_PRIVATE "pdc_ip"
/* The fetch of each list holds its pid file while it runs. */
#define SZF_WIN_DOMAIN_USER_PID  "/var/run/domain_user.pid"
#define SZF_WIN_DOMAIN_GROUP_PID "/var/run/domain_group.pid"
/* Record-store key of the domain stores' expiry time (stored without NUL). */
#define SZK_WIN_BDB_EXPIRE_TIME "#KEST@EXPIRE@TIME"

/* Kinds of KESTWinGetDomainUG and WINIDomainUGQuery. */
#define WIN_DOMAIN_UG_USER  0
#define WIN_DOMAIN_UG_GROUP 1

/* ---- SMB configuration ---- */

/* The realm (security "ads") or the workgroup into szName; *pfDomain 1 for
 * security "ads" or "domain"; *pfSmbEnabled (when given) from
 * WINIIsSambaEnabled. 0 or -1. */
int WINIQuery1(char *szName, int cbName, int *pfDomain, int *pfSmbEnabled);
/* 1 when "runsamba" of /etc/kestinfo.conf is "yes" (any case), else 0. */
int WINIIsSambaEnabled(void);
/* Removes the web file manager's cached lists of valid domain shares (the
 * entries of /tmp/webfm whose names hold "webfm.domain.validshare"); 0 or -1. */
int KESTWinDomainValidShareCacheClear(void);
/* 1 when smb.conf's "security" is exactly "ads", else 0. */
int WINIIsAdsSecurity(void);
/* The workgroup (the buffer cleared first; an absent key gives "" and 0); -1. */
int KESTWinWorkgroupGet(char *szWorkgroup, int cbWorkgroup);

/* ---- Domain-info cache ---- */

/* Value length + 1, 0 when absent, -1. */
int WINIDomainInfoGet(const char *szKey, char *szValue, int cbValue);
/* 1 fresh (30 s, or no time key), 0 absent or stale, -1. */
int WINIDomainInfoCachedDCGet(const char *szServerKey, const char *szTimeKey, char *szDC, int cbDC);
/* Formats the value (at most 1023 bytes) and stores it; 0 or -1. */
int WINIDomainInfoSet(const char *szKey, const char *szFormat, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* ---- wbinfo lookups ---- */

/* The account name of a SID ("S-" and digits and '-'); 0 or -1. */
int KESTDomainNameGetBySid(const char *szSid, char *szName, int cbName);
/* The domain's SID: 1 found, 0 not a domain member or SMB off, -1. */
int KESTDomainSidGet(char *szSID, int cbSID);

/* ---- Domain account lists ---- */

/* Starts the fetch of the user (0) or group (1) list in the background; 0
 * (also when one runs already) or -1. */
int KESTWinGetDomainUG(int kind);
/* Queries the list of the kind from the servers of szServerList (commas or
 * blanks between entries) into this process's temporary list file; 0 or -1. */
int WINIDomainUGQuery(int kind, const char *szServerList);
/* Runs argv (argv[0] the program's path, NULL-terminated) with its standard
 * output (and, with fStderr, its error output) in szOutFile; 0 when it exits
 * with 0 and the file is not empty, else -1. */
int WINIDomainUGRun(const char *const argv[], const char *szOutFile, int fStderr);
/* The stored query account: domain, user and password; 0 or -1. */
int KESTWinGetWbinfoAuthUser(char *szDomain, int cbDomain, char *szUser, int cbUser, char *szPass,
                             int cbPass);

/* ---- Address files ---- */

/* The KDC addresses of kdc_ip joined with ','; 1 or -1. */
int KESTWinIGetKDCIP(char *szKDC, int cbKDC);
/* The PDC address of pdc_ip into a buffer of 16 bytes; 1 or -1. */
int KESTWinIGetPDCIP(char *szPDC);

/* ---- Freshness ---- */

/* The stored expiry value, allocated (KLIBCBdbFree); 0 or -1. */
int KESTWinBdbExpireTimeGet(KLIBBDB *pDb, char **ppValue);
/* 1 when the store's expiry time is absent or more than 300 s old, else 0. */
int KESTWinBdbIsNeedToRebuild(KLIBBDB *pDb);
/* 1 when the path is NULL, missing, unlinked or modified more than 300 s ago. */
int WINIFileIsOld(const char *szPath);

#ifdef __cplusplus
}
#endif

#endif /* KEST_WIN_H */
