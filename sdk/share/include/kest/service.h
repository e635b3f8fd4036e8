/* Built-in services: their settings record, the links under /var/services
 * through which they find their data, service description files, the PHP
 * settings of the web service, and the service id of a share name. */
#ifndef KEST_SERVICE_H
#define KEST_SERVICE_H

#include <stdint.h>

#include "kest/plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Service ids; 0 is the empty template. */
typedef enum _tag_SERV_SHARE_ID_ {
    SERV_SHARE_ID_NONE = 0,
    SERV_SHARE_ID_WEB = 1,
    SERV_SHARE_ID_PHOTO = 2,
    SERV_SHARE_ID_NETBACKUP = 3,
    SERV_SHARE_ID_DOWNLOAD = 4,
    SERV_SHARE_ID_VIDEO = 5,
    SERV_SHARE_ID_MUSIC = 6,
    SERV_SHARE_ID_MYSQL = 7,
    SERV_SHARE_ID_SPOOL = 8,
    SERV_SHARE_ID_SURVEILLANCE = 9,
    SERV_SHARE_ID_HOMES = 10,
    SERV_SHARE_ID_PGSQL = 11
} SERV_SHARE_ID;

#define KEST_SERVICE_ID_MAX 11

/* shareType: where the service's data folder lies on its volume. */
#define KEST_SERVICE_SHARE_HIDDEN   0 /* "@" + name */
#define KEST_SERVICE_SHARE_NORMAL   1 /* a shared folder named as the service */
#define KEST_SERVICE_SHARE_DATABASE 2 /* "@database/" + name */

/* KESTServiceConfInstall types. */
#define KEST_SERVICE_CONF_SYSTEM 1 /* /usr/kest/etc/services.d */
#define KEST_SERVICE_CONF_LOCAL  2 /* /usr/local/etc/services.d */

/* The settings of one service, filled from its template and then from the system. */
typedef struct _tag_KESTSERVICEINFO_ {
    int32_t id;
    int32_t isLinkValid;       /* the link points at an existing directory */
    char szName[52];
    char szLinkPath[104];
    char szLinkValue[52];      /* the link's target as read; empty without a link */
    char szVolume[52];         /* the volume holding the target */
    char szShareName[128];     /* the data folder relative to the volume */
    int32_t isSupported;
    int32_t shareType;
    int32_t templateFlag;      /* carried from the template, read nowhere */
    uint32_t volumeClassMask;  /* volume classes the data may be placed on */
    uint32_t fsExcludeMask;    /* file-system kinds the data may not be placed on */
    int32_t isExternal;        /* szVolume is a USB or eSATA volume */
} KESTSERVICEINFO;

/* 1 link to an existing directory, 0 no link or not a directory, -1. */
int KESTServiceSettingGet(int id, KESTSERVICEINFO *pInfo);
/* 1 the link's target is an existing directory, 0 not (or no link), -1. */
int KESTServiceVolumeGetByLink(const char *szLinkPath, char *szTarget, int cbTarget, char *szVolume,
                               int cbVolume);
/* 0 after pointing the service's link at szTarget; -1. */
int KESTServiceLinkSet(int id, const char *szTarget);
/* 0 after copying the description file into the directory of the type; -1. */
int KESTServiceConfInstall(const char *szFile, int type);
/* 0 after switching the extension's entries on (enable non-zero) or off; -1. */
int KESTServicePhpExtensionSet(const char *szName, int enable);
/* 0 after adding (add non-zero) or removing the directory in open_basedir; -1. */
int KESTServicePhpOpenBasedirAdd(const char *szDir, int add);

/* The id of a supported service's share name (any case); 0 otherwise. */
int KESTServiceIdGet(const char *szShareName);
/* 0 after removing the service's link (also when there is none); -1. */
int KESTServiceLinkRemove(int id);
/* Moves the service links of a renamed share; 0, -1 for NULL arguments. */
int KESTServiceShareUpdate(const char *szOldName, const char *szNewName, const char *szNewPath);
/* 0 when the file is a regular file and szDir holds nothing of its base name; -1. */
int KESTServiceConfFileVerify(const char *szFile, const char *szDir);

/* ---- Service folders and their volumes ---- */

struct _tag_KESTVOLINFOLIST_;

/* Places the service on the volume (folder or share, data move, link): 0, -1. */
int KESTServiceSet(int id, const char *szVolPath);
/* KESTServiceSet on the service's current volume, or on a newly chosen one: 0, -1. */
int KESTServiceShareSet(int id);
/* KESTServiceShareSet for the id of a service's share name (exact): 0, -1. */
int ServiceShareSetByName(const char *szShareName);
/* Creates the service's folder (kinds 0, 2) or share (kind 1) at the path: 0, -1. */
int KESTServiceVolumeSet(const KESTSERVICEINFO *pInfo, const char *szSharePath);
/* Moves the data of a kind 0 or 2 service to the volume (kind 1: 0): 0, -1. */
int KESTServiceVolumeChange(const KESTSERVICEINFO *pServ, const char *szNewVolume);
/* 1 with a volume for the service in szBuf, 0 none, -1. */
int KESTServiceNewVolumeDecide(const KESTSERVICEINFO *pInfo, char *szBuf, int cbBuf);
/* 1 with the volume already holding the service's data (pList NULL: the
 * mounted volumes of its classes), 0 none, -1. */
int KESTServiceDataSearch(const struct _tag_KESTVOLINFOLIST_ *pList, const KESTSERVICEINFO *pInfo, char *szBuf,
                          int cbBuf);
/* 1 with the parent of the share's folder, 0 no such share, -1. */
int KESTServiceVolumeGetByShare(const char *szShareName, char *szBuf, int cbBuf);
/* 1 when <current>/[<parent>/]<name> is larger than the target volume's free
 * space, 0 when it fits, -1 bad arguments. */
int CheckTargetFolderSize(const char *szName, const char *szParent, const char *szCurVolume,
                          const char *szTargetVolume);
/* The data folder relative to the volume: 0, -1, or the buffer size needed
 * (with ERR_BUFFER_TOO_SMALL, nothing written) when the buffer is too small. */
int ServiceSharePathGet(const KESTSERVICEINFO *pInfo, char *szBuf, int cbBuf);
/* Deletes the service's folder (kinds 0, 2: only its own folder on a mounted
 * volume) or its share with the data (kind 1): 0, -1. */
int KESTServiceShareRemove(const KESTSERVICEINFO *pInfo);
/* 1 an empty folder, 0 not empty or not readable. */
int ServiceFolderIsEmpty(const char *szPath);

/* ---- Service daemon helpers ---- */

/* PPPoE account: interface, user name (as typed, '#' unescaped), password. */
typedef struct _tag_KESTPPPOECONF_ {
    char szEth[16];
    char szUser[256];
    char szPasswd[32];
} KESTPPPOECONF;

/* Action 1 stop, 2 start, 3 restart, 4 reload: 1 done (or nothing to do for
 * another action), 0 daemon not running (stop, reload), -1 failure. */
int KESTServiceDdnsDaemonAction(int action);
/* op 1 on, 0 off: "runftpd" and the FTP script; 0 or -1. */
int KESTServiceFtpSwitch(int op);
/* 1 when "runftpd" is "yes" in any case, else 0 (also when unreadable). */
int FtpIsRunning(void);
/* 1 when "runftpd" is "yes" and an "ftpd" process runs, 0 otherwise, -1. */
int FtpdIsAlive(void);
/* Kills the processes of the name until none remains: 0; -1 (ERR_TIMEOUT
 * when some still run after 50 rounds). */
int FtpdKillAll(const char *szName);
/* op 1 on, 0 off: 0, 19 (the connection script's exit status 19) or -1. */
int KESTServicePPPoESwitch(int op);
/* 1 PPPoE on and connected, 0 not, -1; fix turns a dead connection's key off. */
int KESTServicePPPoEIsUp(int fix);
int KESTServicePPPoEConfSet(const KESTPPPOECONF *pConf);
int KESTServicePPPoEConfGet(KESTPPPOECONF *pConf);

/* ---- Network services control ---- */

/* Service mask bits (KLIBNetService's first argument). */
#define KEST_SERVICE_AFP         0x1u
#define KEST_SERVICE_MEDIA       0x2u
#define KEST_SERVICE_SMB         0x4u
#define KEST_SERVICE_CRON        0x8u
#define KEST_SERVICE_FTP         0x10u
#define KEST_SERVICE_DATABASE    0x20u
#define KEST_SERVICE_USER_WEB    0x40u
#define KEST_SERVICE_THUMB       0x80u
#define KEST_SERVICE_NETBKP      0x100u
#define KEST_SERVICE_BIT_200     0x200u
#define KEST_SERVICE_PRINT       0x400u
#define KEST_SERVICE_BIT_800     0x800u
#define KEST_SERVICE_INDEX       0x1000u
#define KEST_SERVICE_SURVEILLANCE 0x2000u
#define KEST_SERVICE_FLV         0x4000u
#define KEST_SERVICE_NFS         0x8000u
#define KEST_SERVICE_RECOVER     0x10000u
#define KEST_SERVICE_ZEROCONF    0x20000u
#define KEST_SERVICE_RELAY       0x40000u
#define KEST_SERVICE_LOG         0x80000u
#define KEST_SERVICE_ISCSI       0x100000u
#define KEST_SERVICE_WEBDAV      0x400000u
#define KEST_SERVICE_NSLCD       0x800000u
#define KEST_SERVICE_SLAPD       0x2000000u
#define KEST_SERVICE_SFTP        0x4000000u
#define KEST_SERVICE_SYS_WEB     0x80000000u
/* The file services a share change reloads: AFP, SMB, FTP, NFS, SFTP. */
#define KEST_SERVICE_FILE_SERVICES 0x04008015u

/* Actions. */
#define KEST_SERVICE_STOP    1
#define KEST_SERVICE_START   2
#define KEST_SERVICE_RESTART 3
#define KEST_SERVICE_RELOAD  4

/* Change flags of a service change record. */
#define KEST_SERVICE_CHANGE_IP       0x1u
#define KEST_SERVICE_CHANGE_HOSTNAME 0x2u
#define KEST_SERVICE_CHANGE_MTU      0x4u

/* One service change as the "service" plug-ins see it. */
typedef struct _tag_KLIBSERVICEPLUGINARGS_ {
    KLIBPLUGINCOMMONDATA common;
    uint32_t changeFlags;  /* KEST_SERVICE_CHANGE_* */
    uint32_t daemonAction; /* the action */
    int32_t result;        /* 0 before the change; the result mask or -1 after it */
} KLIBSERVICEPLUGINARGS;

/* Drives the services of the mask through the action; of pChange (or NULL)
 * only the change flags are read, and with it the "service" plug-ins run
 * before and after. The mask of the services whose action counted as done,
 * or -1. */
int KLIBNetService(uint32_t mask, uint32_t action, const KLIBSERVICEPLUGINARGS *pChange);
/* Sets the plug-in arguments of the record and runs its plug-ins in the phase
 * (4 pre, 5 post): what the plug-in run returns, or -1. */
int ServicePluginArgsSet(int phase, KLIBSERVICEPLUGINARGS *pArgs);
/* KLIBNetService(KEST_SERVICE_FILE_SERVICES, reload, NULL). */
int ServiceFileServicesReload(void);

#ifdef __cplusplus
}
#endif

#endif /* KEST_SERVICE_H */
