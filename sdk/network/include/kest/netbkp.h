/* Network-backup accounts: the rsync daemon's "auth users" line and secrets
 * file, the reserved names, the on/off test and the daemons' start and stop. */
#ifndef KEST_NETBKP_H
#define KEST_NETBKP_H

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_RSYNCD_CONF    "/etc/rsyncd.conf"
#define SZF_RSYNCD_SECRETS "/etc/rsyncd.secrets"

/* KESTNetBackupSetServerPasswd operations. */
#define KEST_NETBKP_ADD    1
#define KEST_NETBKP_RENAME 2
#define KEST_NETBKP_DELETE 3

/* The pass code's DES hash with the salt "bzte" (13 characters); 0, or -1
 * (ERR_BUFFER_TOO_SMALL when it does not fit whole). */
int KESTNetBkpCryptPass(const char *szPass, char *szOut, int cbOut);
/* The stored secret of the account ("admin" is "root"); 0 or -1
 * (ERR_BUFFER_TOO_SMALL when it does not fit whole). */
int KESTNetBackupGetServerPasswd(const char *szName, char *szOut, int cbOut);
/* 1 for "root", "admin" or "rsync" in any case, else 0. */
int KESTNetBkpIsReservedName(const char *szName);
/* 1 when "runnetbkp" is "yes" in any case, else 0. */
int KESTNetBkpIsEnabled(void);
/* Action 1 stop, 2 start: the rsync, network-backup and (where supported)
 * SSH daemons; 0 or -1. */
int KESTNetBkpServiceAction(int action);
/* Writes the secret line of szNewName in one rewrite: in place of the first
 * line of szNewName or (when given) szOldName, every other line of either
 * dropped; appended when neither has one. The file is 0640, owner 0, group
 * 25. 0 or -1. */
int NetBackupSetRsyncdSecrets(const char *szOldName, const char *szNewName, const char *szSecret);
/* Removes the account's secret line (0 also without one); 0 or -1. */
int NetBackupDelSecret(const char *szName);
/* Adds (1), renames or changes (2) or deletes (3) an account in both files,
 * the rsync daemon stopped meanwhile when it runs with this configuration. */
int KESTNetBackupSetServerPasswd(const char *szOldName, const char *szNewName, const char *szSecret, int op);
/* The "auth users" part of KESTNetBackupSetServerPasswd; 0 or -1. */
int NetBackupSetAuthUser(const char *szOldName, const char *szNewName, int op);

#ifdef __cplusplus
}
#endif

#endif /* KEST_NETBKP_H */
