/* Configuration-upgrade steps of the backup settings: the rsync secrets and
 * character set, the network-backup server names, the backup folder lists,
 * the S2S schedules, the data-format marker and the old USB backup task. Each
 * step takes nothing and returns a negative value on failure. */
#ifndef KEST_UPDT_BACKUP_H
#define KEST_UPDT_BACKUP_H

#ifdef __cplusplus
extern "C" {
#endif

/* Base64-encodes the plain secrets of /etc/rsyncd.secrets (0640, 0:25);
 * lines without '|' are dropped. 0, or -1 with the file unchanged. */
int UpdateRsyncdSecrets(void);
/* The old USB backup settings become the local task "MyBackupSet"; -1 when
 * /etc/kestlocalbkp.conf exists already. */
int UpdateLocalbkp(void);
/* Removes the crontab entries of the S2S tasks (models with S2S only). */
int UpdateDelS2SEntryFromCrontab(void);
/* Touches /var/spool/update_data_format; always 0. */
int UpgradeNetBackupDataFormat(void);
/* Puts "charset = utf-8" at the top of /etc/rsyncd.conf unless a charset
 * line says utf-8 already. */
int UpdateAddRsyncCharSetInfo(void);
/* A network-backup task's bkp_server loses its leading '*', and is emptied
 * when it equals bkp_ip. */
int UpdateNetbkpConfigServerName(void);
/* bkp_shares becomes bkp_folders in the local, network and S3 task files. */
int UpdateBkpSharesToFolders(void);
/* In each section of the file: bkp_shares "a,b" becomes bkp_folders "/a:/b".
 * A missing file and a section with neither key are left alone. 0 or -1. */
int UPDTConvertBkpSharesKey(const char *szFile);

#ifdef __cplusplus
}
#endif

#endif /* KEST_UPDT_BACKUP_H */
