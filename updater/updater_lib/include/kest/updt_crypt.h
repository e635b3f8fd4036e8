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
/* A stored password that a step has made current carries a mark beside it,
 * written in the same rewrite as the value: the key named by the value's key
 * and this suffix ("eventpasscrypted_form"), set to SZV_UPDT_PASS_FORM_CURRENT.
 * The older and current forms cannot always be told apart by their bytes (a
 * current value whose cipher text ends in a zero byte looks older), so a value
 * so marked is never converted again. Readers of the passwords read their own
 * keys and never this one. */
#define SZK_UPDT_PASS_FORM_SUFFIX "_form"
#define SZV_UPDT_PASS_FORM_CURRENT "current"

/* eventpass of /etc/kestinfo.conf becomes eventpasscrypted (older form, its
 * mark removed in the same rewrite). */
int UpdateEncryptEventPass(void);
/* An unmarked older-form eventpasscrypted (its decoded bytes end in a zero
 * byte) becomes the current form, marked; a current or marked one is left
 * alone. */
int UpdateEventPassCrypt(void);
/* The same for passwd of [kestsms] in /usr/kest/etc/kestsms.conf. */
int UpdateSMSPassCrypt(void);

/* Re-enciphers one base64 pass code of cchText bytes (at most 768 decoded
 * bytes). 0 with *ppszOut a new heap text (free()), or -1. */
int UpdateEncryptPassCode(const char *szText, int cchText, char **ppszOut);
/* Converts [szSec] szKey of szFile from the raw older form to the current
 * one and marks it; a value already current or marked, a missing file,
 * section or key is left alone. 0 or -1. */
int StrCryptUpdateFileSecKey(const char *szFile, const char *szSec, const char *szKey);
/* Re-enciphers password of /etc/mysql.pass; always 0. */
int UpdateMySQLPass(void);

#ifdef __cplusplus
}
#endif

#endif /* KEST_UPDT_CRYPT_H */
