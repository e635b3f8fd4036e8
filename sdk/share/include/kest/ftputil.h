/* FTP service lists: the chroot list (users kept inside their home folder)
 * and the connection deny list /etc/hosts.deny. */
#ifndef KEST_FTPUTIL_H
#define KEST_FTPUTIL_H

#include <stdint.h>

#include "kest/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_FTP_CHROOT "/usr/kest/etc/ftpchroot.conf"
#define SZF_HOSTS_DENY "/etc/hosts.deny"

/* Appends the names the list lacks (case ignored); names already there leave
 * the caller's list, which then holds exactly what was appended. 0 or -1. */
int KESTFTPAddChrootUser(KLIBSZLIST *pList);
/* Removes every line equal to a name (case ignored); a missing list is
 * success. 0 or -1. */
int KESTFTPDeleteChrootUser(KLIBSZLIST *pList);
/* Pushes the names of the list (domain names only when domain home folders
 * are on); the item count, 0 without a list, -1. */
int KESTFTPEnumChrootUser(KLIBSZLIST **ppList);
/* Removes the deny lines of the addresses; the number removed, -1. */
int ConnSecurityDenyIPDelete(KLIBSZLIST *pList);
/* Pushes the valid IPv4 address of every deny line; the item count, -1. */
int ConnSecurityDenyIPEnum(KLIBSZLIST **ppList);

/* ---- FTP and SFTP settings ---- */

/* The FTP server's settings from /etc/kestinfo.conf; flags are 1 for "yes". */
typedef struct _tag_KESTFTPCONF_ {
    char szPort[8];            /* "ftpport", "21" when missing or empty */
    char szAnonymousRoot[492]; /* "ftpanonymousroot": the anonymous root's share */
    int32_t fTransExtIP;       /* "ftp_trans_ext_ip" */
    int32_t fFlowControl;      /* "ftpflowcontrol" */
    int32_t maxUploadRate;     /* "ftpmaxuploadrate" */
    int32_t maxDownloadRate;   /* "ftpmaxdownloadrate" */
    int32_t fAnonymousLogin;   /* "ftpanonymouslogin" */
    int32_t fAnonymousChroot;  /* "ftpanonymouschroot" */
    int32_t lowPort;           /* "ftplowport": passive ports */
    int32_t highPort;          /* "ftphighport" */
    int32_t tlsMode;           /* KEST_FTP_TLS_* */
    int32_t fUtf8;             /* "ftpsupportutf8" */
    int32_t maxConnPerIP;      /* "ftpmaxconnperip" */
    int32_t fXferLog;          /* "ftpxferlog" */
    int32_t fFxp;              /* "ftp_enable_fxp", exactly "yes" */
    int32_t fUserChroot;       /* "ftpUserChroot" */
} KESTFTPCONF;

#define KEST_FTP_TLS_OFF   0
#define KEST_FTP_TLS_PLAIN 1 /* "nosecure" */
#define KEST_FTP_TLS_ONLY  2 /* "onlysecure" */
#define KEST_FTP_TLS_BOTH  3 /* "both" */

/* The SFTP service's settings. */
typedef struct _tag_KESTSFTPCONF_ {
    int32_t fEnabled;          /* "runsftp" exactly "yes" */
    int32_t fUserChroot;
    int32_t fAnonymousLogin;
    int32_t fAnonymousChroot;
    int32_t fXferLog;
    int32_t port;              /* "sftpPort"; 22 for 0 or no number */
    char *szAnonymousRoot;     /* heap copy, NULL when empty */
    KLIBSZLIST *pChrootUsers;  /* heap list, NULL when not read */
} KESTSFTPCONF;

#define KEST_SFTP_CONF_SETTINGS 0x1 /* words 1-7 */
#define KEST_SFTP_CONF_CHROOT   0x2 /* word 8 */

/* 0, -1 when a key read fails (the record zeroed first). */
int KESTFTPConfigGet(KESTFTPCONF *pConf);
/* Fills the parts named by the bits of what; 0 or -1. */
int KESTFTPSftpConfigGet(int what, KESTSFTPCONF *pConf);
/* Frees the heap words and zeroes the record; NULL ignored. */
void KESTFTPSftpConfigFree(KESTSFTPCONF *pConf);
/* Action 0 reload, 1 start, 2 stop, 3 restart; 0 or -1. */
int KESTFTPSftpService(int action);
/* 1 when SFTP is on and its server runs, else 0. */
int SftpIsAlive(void);
/* SIGHUP to every internal-sftp server process; 0, -1. */
int SftpdHupAll(void);
/* 1 when "ftp_enable_fips" is "yes" in any case, 0 otherwise, -1 unreadable. */
int FTPFipsEnabled(void);
/* The idle time-out in seconds, 1 to 7200 (300 by default). */
int KESTFTPTimeoutGet(void);

#ifdef __cplusplus
}
#endif

#endif /* KEST_FTPUTIL_H */
