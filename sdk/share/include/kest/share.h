/* Shared folders: the shared-folder record, its packed form, the share-name
 * rules, and the folder test. */
#ifndef KEST_SHARE_H
#define KEST_SHARE_H

#include <stdint.h>

#include <stdio.h>

#include "kest/bdb.h"
#include "kest/plugin.h"
#include "kest/szhash.h"
#include "kest/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* fType: access for the share as a whole. */
#define KEST_SHARE_FTYPE_RO     1
#define KEST_SHARE_FTYPE_RW     2
#define KEST_SHARE_FTYPE_NONE   4

/* ftpDisable bits. */
#define KEST_SHARE_FTP_NO_LIST     0x1
#define KEST_SHARE_FTP_NO_MODIFY   0x2
#define KEST_SHARE_FTP_NO_DOWNLOAD 0x4

/* status bits. */
#define KEST_SHARE_ST_LOCKED        0x001 /* encrypted, key not loaded; only with 0x2 */
#define KEST_SHARE_ST_ENCRYPTED     0x002
#define KEST_SHARE_ST_AUTODECRYPT   0x004
#define KEST_SHARE_ST_FORBIDDEN     0x008 /* deny list written as "forbidden" */
#define KEST_SHARE_ST_SERVICE       0x010
#define KEST_SHARE_ST_MEDIAINDEX    0x020
#define KEST_SHARE_ST_FILEINDEX     0x040
#define KEST_SHARE_ST_ACL_EDIT      0x080
#define KEST_SHARE_ST_RECYCLE       0x100
#define KEST_SHARE_ST_RECYCLE_ADMIN 0x200
#define KEST_SHARE_ST_HIDE_UNREAD   0x400

/* ShareNameTypeGet bits. */
#define KEST_SHARE_NAME_SERVICE  0x01
#define KEST_SHARE_NAME_RESERVED 0x02
#define KEST_SHARE_NAME_EXTERNAL 0x08
#define KEST_SHARE_NAME_ESATA    0x10

/* One shared folder: one heap block, this head followed by its strings, laid
 * from the block's end downwards (name last). Empty strings point at the
 * block's last byte, which is 0; no string field is NULL. */
typedef struct _tag_KESTSHARE_ {
    char *szName;
    char *szComment;
    char *szPath;       /* absolute folder path */
    char *szDenyList;   /* no access: comma-separated users and @groups */
    char *szRWList;     /* read/write */
    char *szROList;     /* read-only */
    int32_t fType;      /* KEST_SHARE_FTYPE_* */
    int32_t fBrowseable;
    int32_t ftpDisable; /* KEST_SHARE_FTP_* */
    uint32_t status;    /* KEST_SHARE_ST_* */
    int32_t cbAlloc;    /* bytes of the block */
    int32_t cbSize;     /* bytes used: head and strings */
    int32_t lenEncKey;  /* 16 or 32 */
} KESTSHARE;

/* A compact copy of the template (its string fields plain pointers, name and
 * path required); NULL with the error record set. */
KESTSHARE *KESTShareAlloc(const KESTSHARE *pTemplate);
/* The record of one smb.conf share section (its key=value pairs); NULL. */
KESTSHARE *ShareAllocFromConf(const char *szName, const KLIBSZHASH *pSection);
/* fType from "guest ok" and "writeable": 2, 1, 4, or -1. */
int ShareFTypeGetFromConf(const char *szGuestOk, const char *szWriteable);
/* The packed form the share database stores (freed with KESTShareFree); NULL. */
void *KESTShareDBPack(const KESTSHARE *pShare);
/* 1 a valid shared-folder name, 0 not. */
int BlKLIBIsShareName(const char *szName);
/* KEST_SHARE_NAME_* bits of a name; -1 for NULL. */
int ShareNameTypeGet(const char *szName);
/* The status bits a name implies: 0, 0x10, 0x20 or 0x30. */
unsigned int ShareDefaultStatusGet(const char *szName);
/* 1 for a name of the form @name@ (also "@"), else 0. */
int ShareNameIsEncryptDir(const char *szName);
/* 1 when the service of the selector (1 web, 2 photo, 4 media, 8 network
 * backup, 16 surveillance, 32 iTunes) is supported, else 0; cached. */
int ShareServiceSupportGet(int selector);
/* Forgets the cached support flags (for tests). */
void ShareServiceSupportCacheReset(void);
/* Frees a record or a packed block; NULL is ignored. */
void KESTShareFree(void *pShare);

/* ---- The share database ---- */

/* The default store and the configuration it mirrors. */
#define SZF_SHARE_DB      "/tmp/.db.kestshare.2668"
#define SZF_SHARE_DB_TMP  "/tmp/.db.kestshare.tmp"
#define SZF_SMB_CONF      "/usr/kest/etc/smb.conf"

/* KESTShareEnum masks. */
#define KEST_SHARE_ENUM_LOCAL     0x001 /* internal volumes, not encrypted */
#define KEST_SHARE_ENUM_USB       0x002
#define KEST_SHARE_ENUM_SATA      0x004
#define KEST_SHARE_ENUM_LOCKED    0x100 /* encrypted and locked */
#define KEST_SHARE_ENUM_MOUNTED   0x200 /* encrypted and mounted */
#define KEST_SHARE_ENUM_ALL       0x307

/* The handle of an open share database. */
typedef struct _tag_KESTSHAREDB_ {
    KLIBBDB *pBdb;
} KESTSHAREDB;

/* Selects records of an enumeration: init and fini both present or both absent. */
typedef struct _tag_KESTSHAREMATCHER_ {
    int (*pfnInit)(struct _tag_KESTSHAREMATCHER_ *pMatcher, void *pArg); /* non-zero stops */
    int (*pfnMatch)(struct _tag_KESTSHAREMATCHER_ *pMatcher, const KESTSHARE *pShare, void *pArg); /* 0 selects */
    void (*pfnFini)(struct _tag_KESTSHAREMATCHER_ *pMatcher);
} KESTSHAREMATCHER;

/* 1 built just now, 0 an existing store opened, -1; a handle already in
 * *ppDb is closed and replaced on success. */
int KESTShareDBOpen(KESTSHAREDB **ppDb, const char *szPath);
/* The default store, opened and brought up to date; NULL. */
KESTSHAREDB *KESTShareDBOpenDefault(void);
/* 0 after rebuilding the default store from smb.conf; -1. */
int KESTShareDBRebuild(void);
void KESTShareDBClose(KESTSHAREDB *pDb);
/* 0 stored, -1. With an old name its record goes first; without one an
 * existing name fails with ERR_SHARE_DB. */
int KESTShareDBSet(KESTSHAREDB *pDb, const char *szOldName, const KESTSHARE *pShare);
/* 0 with the record of the packed value in *ppShare (NULL or a block of these
 * functions, grown when needed); -1 (ERR_BAD_FORMAT for a damaged value). */
int KESTShareDBUnPack(const void *pValue, size_t cbValue, KESTSHARE **ppShare);
/* 0 and the next share record; -1 at the end (ERR_DB_END) or on failure. */
int KESTShareDBCursorGet(KESTSHAREDB *pDb, KESTSHARE **ppShare);
/* Fills the store from an smb.conf stream: 0, -1. */
int KESTShareDBBuild(FILE *fp, KESTSHAREDB *pDb);
/* Stores one section (type 0 share, 1 reserved): 0, -1. */
int ShareDBSetOne(KESTSHAREDB *pDb, KLIBSZLIST *pList, KLIBSZHASH *pHash, const char *szName, int type);
/* Empties the hash (type 0) or the list (type 1) of the section just stored. */
void ShareDBSectionDataClear(KLIBSZLIST *pList, KLIBSZHASH *pHash, int type);
/* 0 current, 1 rebuilt or reopened (*ppDb may be replaced), -1. */
int KESTShareDBCheckAndRebuild(KESTSHAREDB **ppDb);
/* 1 when a record is stored under the upper-cased key (its stored name copied
 * into szName when given), 0 absent or on error. */
int KESTShareDBCheckExists(KESTSHAREDB *pDb, const char *szKey, int cchKey, char *szName, int cbName);
int KESTShareDBGet(KESTSHAREDB *pDb, const char *szName, KESTSHARE **ppShare);
int KESTShareDBDelete(KESTSHAREDB *pDb, const char *szName);
/* The number of names pushed, -1. */
int KESTShareDBEnumInternal(KESTSHAREDB *pDb, KLIBSZLIST **ppList, KESTSHAREMATCHER *pMatcher, void *pInitArg,
                            void *pMatchArg);
/* 0 when the record matches the mask (1..775), -1 otherwise. */
int KESTShareDBEnumTypeMatched(const KESTSHARE *pShare, int mask);
/* 0 and the first share (key order) at the path or one of its parents; -1. */
int KESTShareDBGetByAttrStr(KESTSHAREDB *pDb, const char *szValue, int type, KESTSHARE **ppShare);
int ShareIsOnUSB(const char *szName);
int ShareIsOnSATA(const char *szName);

/* ---- The SMB configuration ---- */

/* Rewrites smb.conf from the store (the caller holds the share lock
 * exclusively) and stamps its modification time into the store: 0, or -1
 * (with the new file in place when only the stamp failed). */
int KESTShareDBDump(KESTSHAREDB *pDb);
/* "guest ok" and "writeable" of an fType (each buffer at least 4 bytes): 0,
 * or -1 (ERR_BAD_PARAMETERS, ERR_BAD_FILE_TYPE). */
int ShareFTypeSetToConf(int fType, char *szGuestOk, char *szWriteable, int cbGuestOk, int cbWriteable);
/* Drops repeated and empty names of a comma-separated list, in place (hash
 * slot order): 1 rewritten, 0 empty, -1. */
int RemoveSameUsers(char *szUserList);

/* The lookups: each takes the share lock shared and opens the default store. */
int KESTShareGet(const char *szName, KESTSHARE **ppShare);
int KESTShareGetByAttrStr(const char *szValue, int type, KESTSHARE **ppShare);
int KESTShareEnum(KLIBSZLIST **ppList, int mask);

/* 0 and the name of a "[name]" line; -1. */
int KESTShareParseSectionName(const char *szLine, char *szName, int cbName);
/* 1 reserved section (global, home, printers), 0 share section, -1 NULL. */
int KESTShareSectionTypeGet(const char *szName);
/* 0 and "normal", "encrypt", "decrypt" or "other"; -1. */
int ShareStatusStrGet(unsigned int status, char *szOut, int cbOut);
/* 1 when none of the bits 0x1, 0x2, 0x4, 0x8 is set, else 0. */
int ShareStatusIsNormal(unsigned int status);

/* ---- Recycle bin, file-index queue and share folders ---- */

/* 1 when the absolute path lies in a share's recycle bin, 0 not (also on
 * error, with the error record set). */
int KESTShareIsShareRecycle(const char *szPath);
/* The share's file-index queue path: its length, or -1. */
int KESTShareFindexQueuePathGet(const char *szName, char *szOut, int cbOut);
/* The volume prefix of a path ("/volume1" of /volume1/a/b): 0, or -1
 * (ERR_VOLUME_NOT_EXIST, ERR_BUFFER_TOO_SMALL, ERR_BAD_PARAMETERS). */
int KESTShareVolPathGet(const char *szSharePath, char *szVolPath, int cbVolPath);
/* Recreates the folder (an existing one kept with fKeep, else removed) with
 * the mode: 0, or -1 (ERR_REMOVE_FAILED, ERR_NO_SPACE, ERR_MKDIR_FAILED). */
int KESTShareSetDestFolder(const char *szPath, int fKeep, int mode);

/* 1 a directory, 0 missing or not a directory, -1. */
int KESTShareCheckFolderState(const char *szPath);

/* ---- Moving and removing a share's folder ---- */

/* Stages of KESTShareMove. */
#define KEST_SHARE_MOVE_TO_TMP     1 /* copy the source into the destination volume's @tmp */
#define KEST_SHARE_MOVE_FROM_TMP   2 /* put the staged copy at the destination, remove the source */
#define KEST_SHARE_MOVE_WHOLE      3 /* 1 then 2 */
#define KEST_SHARE_MOVE_TMP_REMOVE 4 /* remove the destination's staged copy */
#define KEST_SHARE_MOVE_DIRECT     8 /* copy into a missing or empty destination, remove the source */

struct _tag_KESTCOPYOPT_;
/* One stage of a move: 0, or -1. Stage 2 fails only with the destination as
 * it was and the source whole. Other types: -1 without an error code. */
int KESTShareMove(const char *szSrc, const char *szDst, int type, const struct _tag_KESTCOPYOPT_ *pOpt);
/* Renames a folder into its volume's @tmp as "<rest>.<seconds>[-N]": 0 with
 * the new path in szBuf, or -1 (ERR_BAD_PATH, ERR_NOT_ALLOWED for a mount at
 * or below it, ERR_BUFFER_TOO_SMALL before anything moved ...). */
int KESTShareMove2Tmp(const char *szPath, char *szBuf, int cbBuf);
/* Removes a folder of a volume (type bit 0x1: nothing is removed): 1 removed
 * or nothing to remove, -1 (ERR_BAD_PATH, ERR_NOT_ALLOWED for a mount at or
 * below it, ERR_WRITE_FAILED when it is still there). */
int SHAREIRemoveDir(const char *szPath, int type);

/* ---- Deleting shares ---- */

struct _tag_KLIBMRESULT_;
/* The plug-in handle of one deletion ("share_delete"). */
typedef struct _tag_SHAREDELETEPLUGINDATA_ {
    KLIBPLUGINCOMMONDATA common;
    unsigned int *pCoreErrors; /* the multi-result's item codes */
    int result;                /* RESULT: 0 or -1 */
    int nItems;
    KESTSHARE **ppShares;      /* per item: its record, NULL for a bad name */
    int cleanData;
} SHAREDELETEPLUGINDATA;

/* Deletes the shares (clean-data 1: their folders go to @tmp and are
 * removed in the background); one code per item in *ppResult, which is
 * re-initialised (and may move). 0 when the plug-ins succeeded and at least
 * one share was deleted, else -1. */
int KESTShareDelete(const char *const *rgszName, int count, int cleanData, struct _tag_KLIBMRESULT_ **ppResult);
/* Sets the deletion's arguments and runs the plug-ins (4 pre, 5 post). */
int ShareDeletePluginRun(int phase, SHAREDELETEPLUGINDATA *pData);

/* ---- Share map and file-index switch ---- */

/* The smb.conf sections of external shares (and of all shares where the
 * device asks for it), kept so that a returning disk gets its shares back. */
#define SZF_SHARE_MAP "/usr/kest/etc/share_right.map"

/* Records the share's smb.conf section (already rewritten) in the map under
 * szMapName (the old name of a renamed share), or under the GUID with an
 * alias section of the name: 0 (also when no entry is needed), -1. Names and
 * GUIDs that cannot be section names are refused (ERR_BAD_PARAMETERS). The
 * caller holds the share lock exclusively. */
int KESTShareMapSet(const char *szMapName, const KESTSHARE *pShare, const char *szGuid);
/* The share of a map section (a name or a GUID; one alias followed): 1 with
 * a new record in *ppShare, 2 the same but a share of that name exists
 * (ERR_SHARE_DB), 0 no usable entry, -1. */
int KESTShareMapGet(const char *szKey, KESTSHARE **ppShare);
/* 1 when the name is an external or eSATA share name, or the device keeps a
 * map of every share; else 0. *pType (when given) gets the name's type bits. */
int ShareMapIsNeeded(const char *szName, int *pType);
/* 1 when the BIOS device reports the share-map capability (cached with the
 * NFS export-map answer), else 0. */
int KESTBiosShareMapSupport(void);
/* Turns file indexing of a share on (1: a new empty index database, a full
 * rebuild queued, the indexer told) or off (any other value: the indexer
 * told, database, journal, queue and its ".tmp" removed): 0, -1 (also, with
 * no code, for a share on an external volume). */
int KESTShareFindexSet(int enable, const char *szName);
/* The share's index database path: its length, or -1. */
int KESTShareFindexDbPathGet(const char *szName, char *szOut, int cbOut);


/* ---- Share encryption ---- */

#define SZD_SHARE_ENC_KEY     "/usr/kest/etc/.encrypt"
#define SZD_SHARE_ENC_EXPORT  "/usr/kest/etc/.encrypt_export"

/* Actions of KESTShareEncryptionAction. */
#define KEST_SHARE_ENC_LOCK      1
#define KEST_SHARE_ENC_MOUNT     2
#define KEST_SHARE_ENC_KEY_STORE 3
#define KEST_SHARE_ENC_KEY_CHECK 4
#define KEST_SHARE_ENC_KEY_EXPORT 5
#define KEST_SHARE_ENC_PATH_GET  6
#define KEST_SHARE_ENC_KEY_RENAME 7
#define KEST_SHARE_ENC_KEY_DELETE 8

/* Key kinds: 1 from the share (2 when it mounts automatically, else 3), 2 the
 * key wraps the pass phrase, 3 it wraps its MD5-crypt text, 4 take the pass
 * phrase from the key file, 5 an exported key. */
#define KEST_SHARE_KEY_AUTO     1
#define KEST_SHARE_KEY_PLAIN    2
#define KEST_SHARE_KEY_CRYPT    3
#define KEST_SHARE_KEY_FROM_FILE 4
#define KEST_SHARE_KEY_EXPORTED 5

/* The context of one action; zero-filled by the caller. */
typedef struct _tag_KESTSHAREENCCTX_ {
    char szName[492];
    char szKeyFile[4095];   /* empty: the share's key file */
    char szEncPath[4095];   /* the lower folder, filled by action 6 */
    char szPassphrase[64];
    int16_t lenEncKey;      /* 16 or 32 */
    uint32_t keyKind;
    KESTSHARE *pShare;      /* NULL: read (and stored again) by name */
} KESTSHAREENCCTX;

/* The plug-in handle of lock and mount. */
typedef struct _tag_SHAREENCPLUGINDATA_ {
    KLIBPLUGINCOMMONDATA common;
    int result;
    int action;
    const char *pszName;
    char szPath[4095];
} SHAREENCPLUGINDATA;

/* Runs action 1..8 on one share: 0 or -1. */
int KESTShareEncryptionAction(int action, KESTSHAREENCCTX *pCtx);
/* 0 and the lower folder of the context's record in szEncPath; -1. */
int KESTShareEncryptionPathGet(KESTSHAREENCCTX *pCtx);
/* 0 the pass phrase is right (kinds 4 and 5: taken from the key file); -1. */
int KeyVerify(KESTSHAREENCCTX *pCtx);
/* The MD5-crypt text of szText under the shares' fixed salt in szOut; NULL. */
char *EncPassphraseCrypt(const char *szText, char *szOut, int cbOut);
/* 1 and the file name of the share's key backup in the folder, 0 none, -1. */
int EncKeyFileFind(const char *szDir, const char *szName, char *szOut, int cbOut);

/* ---- Creating and changing a share ---- */

/* The plug-in handle of one change ("share_set"). */
typedef struct _tag_SHAREPLUGINDATA_ {
    KLIBPLUGINCOMMONDATA common;
    int result;       /* RESULT: 0 or -1 */
    KESTSHARE *pOld;  /* NULL when creating */
    KESTSHARE *pNew;
} SHAREPLUGINDATA;

/* Creates (old name NULL) or changes a share with everything that depends on
 * it; the options go to the copy of a move. 0, or -1 with the error record
 * set; whatever the result, the stored record points at the folder that
 * holds the share's data. */
int KESTShareSet(const char *szOldName, const KESTSHARE *pShare, const struct _tag_KESTCOPYOPT_ *pOpt);
/* Under the share lock: the folder (and lower folder) and the record of a
 * new share. 0, -1. */
int ShareCreate(KESTSHAREDB *pDb, KESTSHARE *pShare);
/* Under the share lock: the change of a stored share (rename, move,
 * encryption on or off) and what names its folder. 0, -1. */
int ShareModify(KESTSHAREDB *pDb, const char *szOldName, KESTSHARE *pShare, const struct _tag_KESTCOPYOPT_ *pOpt);
/* Stores the record with bit 0x8 set (everybody refused), dumps smb.conf,
 * waits a second and reloads the file services. 0, -1. */
int ShareDBSetAndDump(KESTSHAREDB *pDb, KESTSHARE *pShare, const char *szOldName);
/* 1 when a share may be written on the path's volume, 0 not (error set). */
int ShareVolumeCheck(const char *szPath);
/* Turns the md write-bio off for the RAID 5 and 6 arrays under the share's
 * volume. 0, -1. */
int ShareWriteBioCheckAndSet(const char *szPath);
/* Sets the change's arguments and runs the plug-ins (4 pre, 5 post). */
int SharePluginRun(int phase, SHAREPLUGINDATA *pData);
struct stat;
struct FTW;
/* nftw callback: stops (1) at the first name longer than 142 bytes, with its
 * event written and ERR_NAME_TOO_LONG; else 0. */
int ShareEncPathLengthCheck(const char *szPath, const struct stat *pSt, int typeFlag, struct FTW *pFtw);

/* The recycle bin of a share ("home": the users' home folders): 1 on. 0, -1. */
int KESTShareRecycleStatusSet(const char *szShare, int on);
/* Administrators only (1) or everybody; "home" is left alone. 0, -1. */
int KESTShareRecycleAdminOnlySet(const char *szShare, int adminOnly);
/* "enable_homeshare_recyclebin" yes (1) or no. */
int ShareHomeRecycleSet(int on);
/* The old global recycle-bin switch turned into per-share bins. 0, -1. */
int KESTShareRecycleBinConfUpgrade(void);

#ifdef __cplusplus
}
#endif

#endif /* KEST_SHARE_H */
