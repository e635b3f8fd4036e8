/* Backup task files: network (rsync server), S3 and local tasks, one section
 * per task, and the backup component's log function; the archive bit that
 * the share and copy code clear. */
#ifndef KEST_BACKUP_H
#define KEST_BACKUP_H

#include <stdint.h>

#include "kest/backup_archive_bit.h"
#include "kest/backup_s2s.h"
#include "kest/net.h"
#include "kest/share.h"
#include "kest/szhash.h"
#include "kest/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_NETBKP_CONF "/etc/kestnetbkp.conf"
#define SZF_NETBKP_S3_CONF "/etc/kestnetbkps3.conf"
#define SZF_LOCALBKP_CONF "/etc/kestlocalbkp.conf"

/* Backup types of KESTBackupConfGetAll and KESTBackupConfFreeAll. */
#define KEST_BKP_TYPE_NET 0
#define KEST_BKP_TYPE_LOCAL 1
#define KEST_BKP_TYPE_S3 2

/* Task names are at most this long. */
#define KEST_BKP_NAME_MAX 194

/* Network-backup task. */
typedef struct _tag_KESTNETBKPCONF_ {
    int32_t iLastBkpStatus;   /* "last_bkp_status", -1 */
    int32_t iSsh;             /* "ssh", 0 */
    int32_t iCompression;     /* read "compression", written "data_compression"; 0 */
    int32_t iBlockBkp;        /* "blockbkp", 0 */
    int32_t iIncrBkp;         /* "incrbkp", 0 */
    int32_t iMetadataBkp;     /* "metadatabkp", 1; not written */
    int32_t iKestEaBkp;       /* "kesteabkp", 1; not written */
    int32_t iServerType;      /* "server_type", 1 */
    char *szName;             /* the section's name */
    char *szBkpServer;        /* "bkp_server" */
    char *szBkpIp;            /* "bkp_ip" */
    char *szAuthUser;         /* "bkp_auth_user" */
    char *szServerPass;       /* "server_pass", stored form */
    char *szLastBkpTime;      /* "last_bkp_time" */
    char *szBkpModule;        /* "bkp_module" */
    char *szServerPass2;      /* "server_pass2", stored form */
    char *szBkpFolders;       /* "bkp_folders" */
    char *szBkpApps;          /* "bkp_apps" */
    int32_t iDataVersion;     /* 1 "zem_3_0", 2 "zem_3_1" */
    char *szServerPass2Plain; /* server_pass2 deciphered; never written */
    char *szLastBkpUser;      /* "last_bkp_user" */
    char *szDestDirectory;    /* "dest_directory", the host stem; not written */
    char *szTaskId;           /* "task_id", the stem and "_0"; not written */
    int32_t iMaxConfVersion;  /* "maxConfVersion", 1 */
    int32_t iBandwidthLimit;  /* "bandwidthlimit", 0 */
    int32_t fBandwidthLimit;  /* 1 when "bandwidthlimit" is neither "" nor "0" */
} KESTNETBKPCONF;

/* S3 task. */
typedef struct _tag_KESTNETBKPS3CONF_ {
    int32_t iLastBkpStatus;  /* "last_bkp_status", -1 */
    int32_t iSsh;            /* "ssh", 0 */
    int32_t iIncrBkp;        /* "incrbkp", 0 */
    int32_t iMetadataBkp;    /* "metadatabkp", 1; not written */
    int32_t iKestEaBkp;      /* "kesteabkp", 1; not written */
    int32_t iRRS;            /* "RRS", 0 */
    char *szName;
    char *szAccessKey;       /* "accesskey" */
    char *szSecretKey;       /* "secretkey", stored form */
    char *szLastBkpTime;     /* "last_bkp_time" */
    char *szBucketName;      /* "bucket_name" */
    char *szBkpFolders;      /* "bkp_folders" */
    char *szBkpApps;         /* "bkp_apps" */
    char *szDestDirectory;   /* "dest_directory", the host stem; not written */
    char *szTaskId;          /* "task_id", the stem and "_0"; not written */
    int32_t iMaxConfVersion; /* "maxConfVersion", 1 */
} KESTNETBKPS3CONF;

/* Local task. */
typedef struct _tag_KESTLOCALBKPCONF_ {
    int32_t iDestType;       /* "dest_type": 0 internal, 1 usb, 2 esata, 3 usbbkp, 4 esatabkp; -1 */
    int32_t iIncrBkp;        /* "incrbkp", 0 */
    int32_t iMetadataBkp;    /* "metadatabkp", 1; not written */
    int32_t iKestEaBkp;      /* "kesteabkp", 1; not written */
    char *szName;
    char *szDestId;          /* "dest_id" */
    char *szDestShare;       /* "dest_share" */
    char *szBkpFolders;      /* "bkp_folders" */
    char *szBkpApps;         /* "bkp_apps" */
    char *szLastBkpTime;     /* "last_bkp_time" */
    char *szLastBkpResult;   /* "last_bkp_result" */
    char *szDestDirectory;   /* "dest_directory", "LocalBackup"; not written */
    char *szTaskId;          /* "task_id", the stem and "_0"; not written */
    int32_t iMaxConfVersion; /* "maxConfVersion", 1 */
} KESTLOCALBKPCONF;

/* Every task of the type's file into a new array of records (NULL and 0 for
 * a missing file or one without sections); the count, or -1. */
int KESTBackupConfGetAll(void ***pppConf, int type);
/* Section header lines of the file; 0 for a missing file; -1. */
int KESTBackupConfSectionCount(const char *szFile);
/* Frees the records with the type's free-all, then the array. */
void KESTBackupConfFreeAll(void **ppConf, int count, int type);

/* Records from a section's keys (the hash of KLIBCFileGetSection); NULL on failure. */
KESTNETBKPCONF *KESTNetBkpConfAlloc(const char *szName, const KLIBSZHASH *pHash);
KESTNETBKPS3CONF *KESTNetBkpS3ConfAlloc(const char *szName, const KLIBSZHASH *pHash);
KESTLOCALBKPCONF *KESTLocalBkpConfAlloc(const char *szName, const KLIBSZHASH *pHash);

/* Writes the record as the section named by its task name: added when
 * szOldName is NULL or empty or names no section, else that section is
 * replaced (renamed when the names differ). 0 or -1. */
int KESTNetBkpConfSetOne(const char *szOldName, const KESTNETBKPCONF *pConf);
int KESTNetBkpS3ConfSetOne(const char *szOldName, const KESTNETBKPS3CONF *pConf);
int KESTLocalBkpConfSetOne(const char *szOldName, const KESTLOCALBKPCONF *pConf);

void KESTNetBkpConfFree(KESTNETBKPCONF *pConf);
void NetBkpConfFreeAll(KESTNETBKPCONF **ppConf, int count);
void KESTNetBkpS3ConfFree(KESTNETBKPS3CONF *pConf);
/* NULL or a count below 1 sets ERR_BAD_PARAMETERS. */
void KESTNetBkpS3ConfFreeAll(KESTNETBKPS3CONF **ppConf, int count);
void KESTLocalBkpConfFree(KESTLOCALBKPCONF *pConf);
void KESTLocalBkpConfFreeAll(KESTLOCALBKPCONF **ppConf, int count);

/* ---- Utilities of the backup programs; they log through BkpSyslog ---- */

/* Available bytes of the mounted volume at the path; 0 on failure. */
uint64_t KESTBkpVolAvailSizeGet(const char *szVolPath);
/* Mount path of the mounted, writable internal volume with the most free
 * bytes (a tie goes to the later one), freed with KLIBCStrFree; NULL. */
char *KESTBkpMaxAvailVolGet(void);

/* Appends the share name of each ':'-separated folder ("/photo/2012" gives
 * photo) to *ppList, once each (exact case), in order; a folder without a
 * second '/'-piece gives none. 0 or -1. */
int KESTBkpFolderShareListGet(const char *szFolders, KLIBSZLIST **ppList);
/* A new list (*ppOut must be NULL) of the share names of the paths, "@%s@"
 * for encrypted shares, once each ignoring case. 0 or -1. */
int KESTBkpShareListGet(const KLIBSZLIST *pPaths, KLIBSZLIST **ppOut);

/* Called with each folder before it is read; non-zero stops the count. */
typedef int (*KESTBKPCOUNTCHECK)(const char *szDir, uint64_t *pFiles, uint64_t *pBytes);
/* Adds the regular files below szDir and their sizes to the counters (links
 * are never followed). 0 or -1. */
int KESTBkpGetFileNumberAndSize(const char *szDir, uint64_t *pFiles, uint64_t *pBytes, KESTBKPCOUNTCHECK pfnCheck);
/* Makes the folder and its missing parents (0777 before the mask). 0 or -1. */
int KESTBkpPrepareDir(const char *szPath);
/* "/tmp/backup/<pid>", made 0700, freed with KLIBCStrFree; NULL. */
char *KESTBkpTmpDirGet(void);
/* Removes the path and everything below it, never through a link; 0 also
 * for a path that does not exist; -1. */
int KESTBkpRemoveTree(const char *szPath);
/* KESTBkpRemoveTree (result ignored), then KLIBCStrFree. 0, -1 for NULL. */
int KESTBkpRemoveTreeAndFree(char *szPath);

/* A shell command line of the format with each "%s" argument double-quoted
 * and escaped ('\', '$', '`', '"'); NULL or empty arguments write nothing.
 * 0, or -1 for a control character 7..13, another '%' conversion, or a
 * buffer too small (the text is cut and terminated). */
int KESTBkpCmdFormat(char *szBuf, int cbBuf, const char *szFormat, ...);

/* "<base>_<n>" for the first n of 1..99 naming no share; NULL. */
char *KESTBkpShareNameUnusedGet(const char *szBase);
/* 1 encrypted, 0 not, -1 the share cannot be read. */
int checkIsEncryptShare(const char *szShare);
/* Remounts an encrypted, unlocked share's lower folder (status exactly 2);
 * a failed remount is logged, written to the backup event log and locks the
 * share. 0, or -1 for bad arguments or a missing share. */
int KESTBkpEncShareRemount(const char *szShare, const char *szSource, const char *szPoint);
/* Queues the share ("@name@" taken as name) for the media and file indexers
 * unless it is encrypted and locked. 0 or -1. */
int KESTBkpShareReindex(const char *szShare);

/* The share working list: which process backs up or restores which share. */
#define SZF_BKP_SHARE_WORKING "/tmp/backup/share_working.list"
/* 1 when a live process holds szConflict on one of the shares; otherwise 0
 * after recording szOwn for this process on every share; -1. */
int KESTCheckIfShareRestoring(const KLIBSZLIST *pShares, const char *szOwn, const char *szConflict);
/* Waits (15 s steps) until none of the shares is being restored, then marks
 * them backed up: 0; 1 when pfnCheck asked to stop; -1. */
int KESTBkpWaitShareRestoring(const KLIBSZLIST *pShares, const char *szTask, int (*pfnCheck)(void));
/* The restore side: own state "restoring", conflicting "backingup". */
int KESTCheckIfShareBackingUp(const KLIBSZLIST *pShares);
/* Removes this process's entries and those of dead processes. 0 or -1. */
int KESTBkpShareWorkingRelease(const KLIBSZLIST *pShares);

/* The address(es) to use for a backup server: 1 when the remembered address
 * stays (in the first entry), else the resolver's count; 0 for bad arguments. */
int KESTBkpServerAddrGet(const char *szServer, const char *szAddr, KESTHOSTADDR *pAddrs, int size);

/* "<host>_<MAC of logical interface 0 in upper-case hex>"; 0 or -1. */
int KESTBkpCreateHostMac(char *szBuf, int cbBuf);
/* Levels 0 and 1 go to syslog at error priority; the category is unused. */
void BkpSyslog(int level, int category, const char *szFormat, ...) __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#endif /* KEST_BACKUP_H */
