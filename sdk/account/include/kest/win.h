/* Windows-domain membership, read side: what the SMB configuration says, the
 * domain-info cache, SID lookups through wbinfo, the fetch of the domain's user
 * and group lists, the KDC and PDC address files, and freshness tests of the
 * domain record stores and list files. */
#ifndef KEST_WIN_H
#define KEST_WIN_H

#include "kest/bdb.h"
#include "kest/szhash.h"
#include "kest/win_samba.h"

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

/* ---- Domain join ---- */

#define SZF_WIN_SMB_ADS          "/usr/kest/etc/smb.ads"
#define SZF_WIN_LAST_JOIN_INFO   SZD_WIN_PRIVATE "last_join_info"
#define SZF_WIN_ADSINFO          SZD_WIN_PRIVATE "adsinfo"
#define SZF_WIN_WORKGROUP        SZD_WIN_PRIVATE "workgroup"
#define SZF_WIN_KRB5_CONF        "/etc/krb5.conf"
#define SZF_WIN_JOIN_STATE       "/var/log/winlock.state"

/* A join request (zero-filled by the caller); the join works on a copy. */
typedef struct _tag_KESTWINJOIN_ {
    int mode;                     /* 0 a workgroup, else a domain */
    int flag;                     /* carried, not read */
    const char *szDomain;         /* workgroup or domain name */
    const char *szUser;           /* account that may join machines */
    const char *szPass;           /* its password */
    char szPasswordServer[128];   /* comma-separated, entries may carry ":port" */
    char szKDCList[8196];         /* filled by the join */
    char szRealm[256];
    char szWorkgroup[128];
} KESTWINJOIN;

/* Replaces the join's state file by the one line "step=state"; 0 or -1. */
int WINIState1Set(const char *szStep, const char *szState);
/* Rewrites [global] of smb.conf for the join copy (fAds: Active Directory,
 * fSign: LDAP signing); 0 or -1. */
int ErrWINISmbConfModify1(const KESTWINJOIN *pJoin, int fAds, int fSign);
/* Removes every key beginning with '#' or ';'; the number removed, or -1. */
int WINITrimMarkElements(KLIBSZHASH *pHash);
/* The name stored in the workgroup file; 0 or -1. */
int WINIReadADSWorkgroup(char *szBuf, int cbBuf);
/* The domain's NetBIOS name from the first server of the list that answers,
 * also stored in the workgroup file; 0 or -1. */
int WINIWorkgroup(char *szBuf, int cbBuf, const char *szServerList);
/* Active Directory join, then the smb.conf rewrite; 0 or -1. */
int WINIAdsJoinSetConf(const KESTWINJOIN *pJoin, int fSign);
/* Writes smb.ads and runs the join command; 0 or -1. */
int WINICheckAndJoinDomain(const KESTWINJOIN *pJoin, int fAds, int fSign);
/* Fills the join copy's realm; 0 or -1. */
int WINIGetRealm(KESTWINJOIN *pJoin);
/* "net ads info" on the servers of the list into adsinfo; 0 or -1. */
int WINIAdsInfoQuery(const char *szServerList);
/* "net lookup ldap" of the realm into kdc_ip: 1 success, 0 failure. */
int KESTWinISearchLDAP(const char *szRealm);
/* Writes krb5.conf and logs in with kinit; 0 or -1. */
int WINIDoKrb5Login(const KESTWINJOIN *pJoin, int fWithAddr);
/* Writes /etc/krb5.conf for the join copy; 1 or -1. */
int KESTWinCreateKrb5Conf(const KESTWINJOIN *pJoin, int fWithAddr, int fKdcLookup);
/* Stores the account for later domain queries ("net setauthuser"). */
void WINISetAuthUser(const char *szDomain, const char *szUser, const char *szPass);
/* Joins the workgroup (mode 0) or the domain of the request, with backups of
 * smb.conf and the private domain files put back on failure; 0 or -1 (the
 * state file tells which step failed). The request is not modified. */
int KESTWinJoin1(const KESTWINJOIN *pJoin);
/* Starts (1) or stops (any other value) the SMB service; 1 or -1. */
int WINISambaServiceSet(int on);
/* Adds (1) or removes (0) "winbind" on the passwd, shadow and group lines of
 * /etc/nsswitch.conf; 0 or -1. */
int WININsswitchWinbindSet(int add);
/* Sets "domainjoined" in /etc/kestinfo.conf; when joined, also the domain
 * administrators of smb.conf. 0 or -1. */
int WINIDomainJoinedSet(int joined);

/* ---- SMB configuration ---- */

/* The realm (security "ads") or the workgroup into szName; *pfDomain 1 for
 * security "ads" or "domain"; *pfSmbEnabled (when given) from
 * WINIIsSambaEnabled. 0 or -1. */
int WINIQuery1(char *szName, int cbName, int *pfDomain, int *pfSmbEnabled);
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
