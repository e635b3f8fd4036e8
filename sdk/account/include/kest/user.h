/* Users: the user record and its account type, the user-name rule, the
 * password-hash helpers, expiry, and the user database: six record stores
 * under /tmp built from the account files. */
#ifndef KEST_USER_H
#define KEST_USER_H

#include <stdint.h>
#include <stdio.h>

#include "kest/bdb.h"
#include "kest/mresult.h"
#include "kest/szhash.h"
#include "kest/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Account type of a user or group name; bits, so that masks can be formed. */
typedef int32_t KESTUSERTYPE;
#define KEST_USER_TYPE_NONE   0 /* no name */
#define KEST_USER_TYPE_LOCAL  1
#define KEST_USER_TYPE_DOMAIN 2 /* holds '\' */
#define KEST_USER_TYPE_LDAP   8 /* holds '@' and no '\' */
#define KEST_USER_TYPE_SHARED_DOMAIN 4 /* mask bit: the domain users that shares refer to */

/* One heap block: this head, then the strings name, password, gecos, home,
 * shell and mail. A string given as NULL reads "". */
typedef struct _tag_KESTUSER_ {
    char *szName;
    char *szPasswd;
    uint32_t uid;
    uint32_t gid;
    char *szGecos;
    char *szHome;
    char *szShell;
    int32_t expire;   /* day number; -1 never */
    int32_t disabled; /* 1 disabled */
    char *szMail;
    KESTUSERTYPE type;
    int32_t privilege;
    uint32_t cbAlloc; /* size of the block */
} KESTUSER;

/* ---- Record and helpers ---- */

int KESTUserAlloc(KESTUSER **ppUser, const char *szName, const char *szPasswd, uint32_t uid, uint32_t gid,
                  const char *szGecos, const char *szHome, const char *szShell, int32_t expire,
                  int32_t disabled, const char *szMail);
void KESTUserFree(KESTUSER *pUser);
KESTUSERTYPE UserTypeByName(const char *szName);
/* 1 when the name may be used for a local user, else 0. */
int KESTUserNameIsValid(const char *szName);
/* 1 when the text holds "$1$" and the text from there on is longer than 12. */
int KESTUserIsPasswdMD5Encrypt(const char *szText);
/* MD5-crypt of the password with the salt taken from szSaltSource (a stored
 * hash, a salt, or "" for a random one); a static buffer, or NULL. */
char *SzSDKIWrapMD5Encrypt(const char *szPasswd, const char *szSaltSource);
char UserSaltCharGet(int n);
/* 32 upper-case hex digits and a NUL into at least 33 bytes; 32 'X' when the
 * hash cannot be made. 0, or -1 for NULL arguments. */
int UserSmbLMHashHex(const char *szPasswd, char *szOut);
int UserSmbNTHashHex(const char *szPasswd, char *szOut);
/* 1 when day `expire` has passed (local midnight after it), else 0. */
int KESTUserCheckExpired(int32_t expire);
/* 0 when "guestsupport" is "no" in /etc.defaults/kestinfo.conf, else 1;
 * read once per process. */
int KESTUserGuestSupportGet(void);
/* Forgets the answer read, for tests. */
void KESTUserGuestSupportCacheReset(void);

/* ---- User database ---- */

#define SZ_USER_DB_BASE "/tmp/.db.user"

typedef struct _tag_KESTUSERDB_ {
    KLIBBDB *pPWDName;    /* ".name.2668": upper-cased name -> passwd line */
    KLIBBDB *pPWDUID;     /* ".uid.2668" (duplicates): "%016u" uid -> upper-cased name */
    KLIBBDB *pPWDSMB;     /* ".smb.2668": name -> smbpasswd line */
    KLIBBDB *pPWDKestser; /* ".misc.2668": name -> kestuser.conf line */
    KLIBBDB *pPWDShadow;  /* ".shadow.2668": name -> shadow line */
    KLIBBDB *pPWDAppPriv; /* ".appprivilege.2668": name -> list of application ids */
} KESTUSERDB;

KESTUSERDB *KESTUserDBOpen(void);
/* 1 built (a tree was created), 0 opened, -1. */
int KESTUserDBOpenFile(KESTUSERDB **ppDb, const char *szBase);
int KESTUserDBRebuild(void);
int KESTUserDBBuild(KESTUSERDB *pDb);
/* 0 current, 1 rebuilt or re-opened, -1. */
int KESTUserDBCheckAndRebuild(KESTUSERDB **ppDb);
/* 1 rebuilt, 0 nothing to do, -1. */
int KESTUserDBDomainRebuild(int fForce);
void KESTUserDBClose(KESTUSERDB *pDb);
/* 1 when the name tree holds the key (cbKey without the NUL); the stored name
 * into szName when given. */
int KESTUserDBCheckExists(KESTUSERDB *pDb, const char *szKey, int cbKey, char *szName, int cbName);
int UserDbConfSyncTimeSet(KESTUSERDB *pDb);

/* ---- Writes and the account files ---- */

/* Writes the user (szPasswd plain text, or the stored hash to keep it) under
 * its upper-cased name; szOldKey (cbOldKey bytes, without NUL) names the user
 * it replaces, NULL for a new one. 0 or -1 (the trees as before). */
int KESTUserDBSet(KESTUSERDB *pDb, const char *szOldKey, int cbOldKey, KESTUSER *pUser);
/* Removes the user (upper-cased name) from the six trees; 0 or -1
 * (ERR_USER_RESERVED for a system user). */
int KESTUserDBDelete(KESTUSERDB *pDb, const char *szKey);
/* A free uid of 1025..5120 (1026.. with guest support); 0 or -1. */
int KESTUserGetFreeUid(KESTUSERDB *pDb, uint32_t *pUid);
/* The passwd line into the growable buffer; its length with the NUL, or -1. */
int KESTUserDBPack(const KESTUSER *pUser, char **ppBuf, size_t *pcbBuf);
/* One "name:item:item" line of the privilege file; 0 or -1. */
int KLIBUserPrivilegeDumpFp(FILE *fp, const char *szName, const KLIBSZLIST *pList);

/* Rewrites the five account files from the database (all or, on failure, as
 * before but for the renames done); 0 or -1. Takes the pw lock exclusive. */
int KESTUserDBDump(KESTUSERDB *pDb);
/* The dump's fixed temporary files: moved into place / removed; 0 or -1. */
int USERIRenameTmpFiles(void);
int USERIRemoveTmpFiles(void);

/* ---- Application privileges ---- */

/* The application ids of the mask's bits (1, 4, 8, 16, 32; bit 2 has none) in
 * table order, in a new list; NULL when it cannot be allocated. */
KLIBSZLIST *KLIBUserPrivilegeMaskToList(int mask);
/* The user's list of application ids (a new list), the default list when the
 * user has none; NULL for "admin" and "guest" (no error) and on failure. */
KLIBSZLIST *KLIBUserPrivilegeGet(const char *szUserName);
/* Stores each list sorted under its user name (a NULL list deletes the
 * user's), then dumps the account files; -1 when the dump failed, else 0. An
 * entry's failure ends only that entry. */
int KLIBUserPrivilegeSet(const char *const *ppszNames, const KLIBSZLIST *const *ppLists, int nCount);
int KLIBUserPrivilegeSetOne(const char *szUserName, const KLIBSZLIST *pList);

/* ---- Valid-user lists ---- */

struct _tag_KESTGROUPDB_;
/* The names of the comma-separated list that exist ("@group" entries through
 * the group database, which may be NULL), as stored, joined by ',', into the
 * growable heap buffer *ppszOut. 0 or -1. */
int KESTUserGetValidUserList2(const char *szList, char **ppszOut, size_t *pcbOut, struct _tag_KESTGROUPDB_ *pGroupDb,
                              KESTUSERDB *pUserDb);
/* The same for a NULL-terminated array, against the default user database
 * and no group database. */
int KESTUserGetValidUserList(const char *const *ppszNames, char **ppszOut, size_t *pcbOut);

/* ---- Enumeration ---- */

/* One node of the local-user list; the list and its names are the caller's. */
typedef struct _tag_KESTLOCALUSERINFO_ {
    uint32_t uid;
    uint32_t gid;
    char *szName;
    struct _tag_KESTLOCALUSERINFO_ *pNext;
} KESTLOCALUSERINFO;

/* Pushes the user names of the types in the mask (1, 2, 8, and 4: the domain
 * users shares refer to), system users hidden; their number or -1. */
int KESTUserEnum(KLIBSZLIST **ppList, KESTUSERTYPE mask);
/* The listed local users with their ids; the count or -1 (head NULL). */
int KESTLocalUserInfoEnum(KESTLOCALUSERINFO **ppHead);
void KESTLocalUserInfoFree(KESTLOCALUSERINFO **ppHead);
int KESTUserTotalNum(KESTUSERTYPE mask);
/* "maxaccounts" minus the local users (0 without a value); -1. */
int KESTUserRemainingNumGet(void);
/* Adds the domain users that share write lists refer to; the count or -1. */
int KESTUserPushDomainUserUsed(KLIBSZLIST **ppList);

/* ---- Lookups ---- */

int KESTUserDBGet(KESTUSERDB *pDb, const char *szKey, KESTUSER **ppUser);
int KESTUserGet(const char *szUserName, KESTUSER **ppUser);
int KESTUserGetUGID(const char *szName, uint32_t *pUid, uint32_t *pGid);
int KESTUserGetByUid(uint32_t uid, KESTUSER **ppUser);
/* Both buffers of exactly 33 bytes. */
int KESTUserSmbHashGet(const char *szUserName, char *szLM, int cbLM, char *szNT, int cbNT);
/* 1 expired, 0 not, -1 (NULL or unknown user). */
int KESTUserIsExpired(const char *szName);
/* 1 found, 0 absent, -1. */
int KESTUserShadowGetFromNss(const char *szName, char *szPasswd, int cbPasswd, long *pLastChange, long *pMin,
                             long *pMax, long *pWarn, long *pInact, long *pExpire);
/* 1 found, -1 absent or on error. */
int KESTUserInfoGetFromNssByName(const char *szName, uint32_t *pUid, uint32_t *pGid, char *szGecos, int cbGecos,
                                 char *szHome, int cbHome, char *szShell, int cbShell, int *pDisabled, long *pExpire);
/* 1 found, 0 absent, -1. */
int KESTUserInfoGetFromNssByUid(uint32_t uid, char *szName, int cbName, uint32_t *pGid, char *szGecos, int cbGecos,
                                char *szHome, int cbHome, char *szShell, int cbShell, int *pDisabled, long *pExpire);

/* ---- Batch user set and the rename follow-ups ---- */

/* Creates (old name NULL) and changes local users, item by item, with the
 * "user_set" plug-ins around the change; every renamed item's name follows in
 * the share lists, group members, FTP chroot list, network-backup account,
 * VPN privileges and folders. *ppMResult (a record, possibly moved) holds one
 * code per item. 0 when every item and every follow-up succeeded, else -1. */
int KESTUserSet(const char *const *ppszOldNames, KESTUSER *const *ppUsers, int count, KLIBMRESULT **ppMResult);
int KESTUserSetOne(const char *szOldName, KESTUSER *pUser, KLIBMRESULT **ppMResult);
/* The comma-separated list with every entry the map holds (upper-cased key)
 * replaced by its value, empty entries dropped: 1 with *ppszOut a new text in
 * the growable heap buffer *ppszOut (*pcbOut its size); 0 when nothing was
 * replaced, *ppszOut then pointing at szList itself (*pcbOut its length + 1;
 * keep a buffer pointer of your own apart); -1. */
int KESTUserModifyListConfig(const char *szList, char **ppszOut, size_t *pcbOut, const KLIBSZHASH *pMap);
/* The renames of the map (upper-cased old name -> new name, "" removes) in
 * every share's user lists, smb.conf rewritten; 0 or -1. */
int KESTUserModifySmbConf(const KLIBSZHASH *pMap);
/* The same in every group's members, /etc/group rewritten; 0 or -1. */
int KESTUserModifyGroup(const KLIBSZHASH *pMap);
/* The renamed users of a batch (changed flags, old names, new records) in
 * the FTP chroot list; 0 or -1. */
int UserFtpChrootRename(const unsigned char *pChanged, const char *const *ppszOldNames, KESTUSER *const *ppUsers,
                        int count);
/* The network-backup account and mail group of a user being created (old
 * NULL), renamed or changed; szPasswd plain or the stored hash; 0 or -1. */
int NetBackupAuthUserSet(const char *szOldName, const char *szNewName, const char *szPasswd);

#ifdef __cplusplus
}
#endif

#endif /* KEST_USER_H */
