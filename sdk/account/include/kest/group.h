/* Groups: the group record, its packed text form and name rule, and the group
 * database: three record stores under /tmp built from /etc/group,
 * /etc/group_desc and the domain and LDAP group lists. */
#ifndef KEST_GROUP_H
#define KEST_GROUP_H

#include <grp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "kest/bdb.h"
#include "kest/szhash.h"
#include "kest/szlist.h"
#include "kest/user.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One heap block: this head, the member pointers (NULL-terminated), then the
 * name and member strings. */
typedef struct _tag_KESTGROUP_ {
    char *szName;
    uint32_t gid;        /* 0xFFFFFFFF for domain and LDAP groups of the database */
    char **ppszMember;   /* NULL-terminated */
    KESTUSERTYPE type;
    uint32_t cbAlloc;    /* size of the block */
} KESTGROUP;

/* ---- Record ---- */

/* Builds the record (grown in place when *ppGroup holds one); "nobody" and
 * empty members are dropped. 0 or -1. */
int KESTGroupAlloc2(KESTGROUP **ppGroup, const char *szName, uint32_t gid, const char *const *ppszMember);
KESTGROUP *KESTGroupAllocFromDB(const char *szRecord);
void KESTGroupFree(KESTGROUP *pGroup);
/* pGr's fields point into the record. 0 or -1. */
int KESTGroupToUnixGroup(KESTGROUP *pGroup, struct group *pGr);
/* "name:x:gid:members" (members validated) into the growable buffer; its
 * length with the NUL, or -1. */
int KESTGroupDBPackFromUnix(struct group *pGr, char **ppBuf, size_t *pcbBuf);
/* A packed record into the record (allocated or grown); 0 or -1. */
int KESTGroupDBUnpack(const char *szRecord, KESTGROUP **ppGroup);
/* 1 when the name may be used for a local group, else 0. */
int KESTGroupNameIsValid(const char *szName);

/* ---- Group database ---- */

#define SZ_GROUP_DB_BASE "/tmp/.db.group"
#define SZF_GROUP        "/etc/group"
#define SZF_GROUP_DESC   "/etc/group_desc"
#define SZF_LDAP_GROUP   "/usr/kest/etc/private/ldap_group"

typedef struct _tag_KESTGROUPDB_ {
    KLIBBDB *pGRPName; /* ".name.2668": upper-cased name -> packed record */
    KLIBBDB *pGRPGID;  /* ".id.2668" (duplicates): "%016u" gid -> upper-cased name */
    KLIBBDB *pGRPDesc; /* ".desc.2668": upper-cased name -> group_desc line */
} KESTGROUPDB;

KESTGROUPDB *KESTGroupDBOpen(void);
/* 1 built (a tree was created), 0 opened, -1 (the caller's handle kept). */
int KESTGroupDBOpenFile(KESTGROUPDB **ppDb, const char *szBase);
void KESTGroupDBClose(KESTGROUPDB *pDb);
int KESTGroupDBRebuild(void);
/* 0 current, 1 rebuilt or re-opened, -1. */
int KESTGroupDBCheckAndRebuild(KESTGROUPDB **ppDb);
int KESTGroupDBBuild(KESTGROUPDB *pDb);
/* Stamps the trees with the files' modification times; a NULL stream is
 * opened here. 0 or -1. */
int GroupDbConfSyncTimeSet(KESTGROUPDB *pDb, FILE *fpGroup, FILE *fpDesc);
/* 1 rebuilt, 0 nothing to do, -1. */
int KESTGroupDBDomainRebuild(int fForce);
/* 1 when the name tree holds the key (cbKey without the NUL); the stored name
 * into szName when given. */
int KESTGroupDBCheckExists(KESTGROUPDB *pDb, const char *szKey, int cbKey, char *szName, int cbName);

/* ---- Writes and the account files ---- */

#define SZF_GROUP_TMP      "/etc/group_tmp"
#define SZF_GROUP_DESC_TMP "/etc/group_desc.tmp"

/* Stores the local group under its upper-cased name; szOldKey (cbOldKey bytes
 * without the NUL) names the group it replaces (its description moves along),
 * NULL for a new one. 0, or -1 (a failure after a change marks the database
 * stale: the next open rebuilds it from the files). */
int KESTGroupDBSet(KESTGROUPDB *pDb, const char *szOldKey, int cbOldKey, KESTGROUP *pGroup);
/* Removes the group (upper-cased key) from the three trees; 0 or -1
 * (ERR_GROUP_RESERVED for a system group). */
int KESTGroupDBDelete(KESTGROUPDB *pDb, const char *szKey, int cbKey);
/* The next free id of 65536..95536; 0 or -1. */
int KESTGroupGetFreeGid(KESTGROUPDB *pDb, uint32_t *pGid);
/* The next group of the name tree whose type is in the mask (system groups
 * hidden unless fAll or no local bit); 0, or -1 (ERR_DB_END at the end). */
int KESTGroupDBGetByCursor(KESTGROUPDB *pDb, KESTGROUP **ppGroup, KESTUSERTYPE mask, int fAll);
/* Rewrites /etc/group and /etc/group_desc from the database and stamps it;
 * 0 or -1. */
int KESTGroupDBDump(KESTGROUPDB *pDb);
/* The dump's temporary files: moved into place / removed; 0 or -1. */
int GROUPIRenameTempFiles(void);
int GROUPIRemoveTempFiles(void);

/* ---- Lookups, members and administrator rules ---- */

#define SZF_ADMIN_CACHE "/tmp/current.admins"

/* Pushes the group names of the types in the mask (1, 2, 8; system groups
 * hidden); their number or -1. */
int KESTGroupEnum(KLIBSZLIST **ppList, KESTUSERTYPE mask);
/* A local group from the database, another from the name service; 0 or -1. */
int KESTGroupGet(const char *szGroupName, KESTGROUP **ppGroup);
/* 0, or -1 (also for a group without an id). */
int KESTGroupGetGID(const char *szName, uint32_t *pGid);
/* Appends the group's existing members ("users": every local user); 0 or -1. */
int KESTGroupListMember(const char *szGroupName, KLIBSZLIST **ppList);
/* 1 administrator, 0 not, -1; fNoCache 1 skips the cache of domain and LDAP answers. */
int KESTGroupIsAdminGroupMember(const char *szUser, int fNoCache);
int KESTGroupIsAdminGroupMemberCached(const char *szUser);
/* The groups ('@' dropped) and users of 'admin users'; 0 or -1. */
int KESTGroupDomainAdminListGet(KLIBSZLIST **ppslGroups, KLIBSZLIST **ppslUsers);
/* Members of "administrators" (id 101) neither expired nor disabled; 0 on failure. */
int KESTGroupTotalValidLocalAdmin(void);
/* Name-service group facts: 1 found, -1. */
int KESTGroupInfoGetgrnam(const char *szName, uint32_t *pGid, char *szPasswd, int cbPasswd, KLIBSZLIST **ppMembers);
int KESTGroupInfoGetgrgid(uint32_t gid, char *szName, int cbName, char *szPasswd, int cbPasswd,
                          KLIBSZLIST **ppMembers);
/* Appends the user's groups as names (fByName 1) or decimal ids; 0 or -1. */
int KESTGroupInfoGetgrouplist(const char *szName, KLIBSZLIST **ppList, int fByName);
/* The same groups into a hash: name -> id (fKeyByName 1) or id -> name, names
 * upper-cased with fUpper 1; or id -> id. 0 or -1. */
int KESTGroupIsUserGroupHash(const char *szUser, KLIBSZHASH **ppshlist, int fKeyByName, int fUpper);
int KESTGroupIsUserGidHash(const char *szUser, KLIBSZHASH **ppshlist);

/* ---- Group set, mail group and domain administrator groups ---- */

/* Creates (szOldName NULL), renames or changes a local group: database,
 * /etc/group and /etc/group_desc, the share lists naming it and smb.conf.
 * A gid of 0xFFFFFFFF asks for a new id (written back into the record). 0 or -1. */
int KESTGroupSet(const char *szOldName, KESTGROUP *pGroup);
/* Every entry "@old" (any case) of the comma-separated list becomes "@new":
 * 1 with a new heap string in *ppszOut, 0 with *ppszOut = szList (nothing
 * to change, or an empty list), -1. *ppszOut must hold NULL. */
int ReplaceGrpInString(const char *szList, char **ppszOut, const char *szOld, const char *szNew);
/* Member list of the mail group "smmsp": action 1 adds szNew, 2 renames szOld
 * to szNew, 3 removes szOld (any case). 0 or -1. */
int KESTSmmspGroupSet(const char *szOld, const char *szNew, int action);
/* Writes the domain's administrator groups into 'admin users' of smb.conf's
 * [global] (empty unless security is "ads" or "domain"). 0 or -1. */
int KESTGroupAddDomainAdminGroup(void);
/* "@<group>,@<group>" of the domain's administrator groups (by SID when
 * winbindd runs, else by the workgroup's usual names) into szValue. 0 or -1
 * (ERR_BUFFER_TOO_SMALL, ERR_BAD_FORMAT for a name holding ',' or a control
 * character). */
int KESTGroupGetDefaultDomainAdminGroup(const char *szWorkgroup, char *szValue, int cbValue);

#ifdef __cplusplus
}
#endif

#endif /* KEST_GROUP_H */
