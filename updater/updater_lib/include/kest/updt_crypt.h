/* Configuration-upgrade steps that carry stored passwords from their older
 * form to the current one. Each step takes nothing and returns a negative
 * value on failure. */
#ifndef KEST_UPDT_CRYPT_H
#define KEST_UPDT_CRYPT_H

#ifdef __cplusplus
extern "C" {
#endif

/* The pass codes of the network-backup and S3 tasks, /etc/mysql.pass and the
 * first account of /etc/rsyncd.secrets; always 0. */
int UpdateNetBkp(void);
/* The LDAP browser, cloud-print and mount passwords; -1 when any failed. */
int UpdateCryptConfPasswords(void);
/* eventpass of /etc/kestinfo.conf becomes eventpasscrypted (older form). */
int UpdateEncryptEventPass(void);
/* An older-form eventpasscrypted (its decoded bytes end in a zero byte)
 * becomes the current form; a current one is left alone. */
int UpdateEventPassCrypt(void);
/* The same for passwd of [kestsms] in /usr/kest/etc/kestsms.conf. */
int UpdateSMSPassCrypt(void);

/* Re-enciphers one base64 pass code of cchText bytes (at most 768 decoded
 * bytes). 0 with *ppszOut a new heap text (free()), or -1. */
int UpdateEncryptPassCode(const char *szText, int cchText, char **ppszOut);
/* Converts [szSec] szKey of szFile from the raw older form to the current
 * one; a value already current, a missing file, section or key is left
 * alone. 0 or -1. */
int StrCryptUpdateFileSecKey(const char *szFile, const char *szSec, const char *szKey);
/* Re-enciphers password of /etc/mysql.pass; always 0. */
int UpdateMySQLPass(void);

#ifdef __cplusplus
}
#endif

#endif /* KEST_UPDT_CRYPT_H */
