/* Notification mail: the template reader and its tags, the administrator's
 * mail settings, and sending through the appliance's SMTP library. */
#ifndef KEST_MAIL_H
#define KEST_MAIL_H

#include "kest/plat_smtp.h"
#include "kest/szhash.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_MAIL_TEMPLATE_DIR "/usr/kest/kestman/webman/texts/"
#define SZF_NOTIFY_CUSTOM_DIR "/usr/kest/etc/notification/"
#define SZF_NOTIFY_CUSTOM_MAILS "/usr/kest/etc/notification/mails"

/* The event* keys of /etc/kestinfo.conf; every text is a heap copy owned by
 * the record ("" for an absent key). */
typedef struct _tag_KESTMAIL_ {
    char *szSmtp;
    int port;            /* 25 when absent or 0 */
    int auth;            /* 1 for "yes" in any case */
    char *szUser;
    char *szPass;        /* deciphered */
    int ssl;             /* 1 for "yes" in any case */
    char *szMail1;       /* first address, also the sender address */
    char *szMail2;
    char *szSubjectPrefix;
    char *szTemplateDir; /* NULL until KESTMailSetTemplateDir */
} KESTMAIL;

/* ---- Templates ----
 * The section of the tag in the template file: "<dir><lang>/mails" (the
 * default directory when szTemplateDir is NULL), or "<dir>/mails" for the
 * customised directory. Its placeholders are filled from *ppHash (or an own
 * hash) plus the built-in tags, which are added to the caller's hash. A
 * language is 1 to 7 ASCII letters. 0, or -1 (logged). */
int KESTMailReadByTagAndConvert(const char *szLang, const char *szTag, char *szSubject, int cbSubject,
                                char *szBody, int cbBody, KLIBSZHASH **ppHash, const char *szTemplateDir);
int KESTMailReadByTagAndConvertDefault(const char *szLang, const char *szTag, char *szSubject,
                                       int cbSubject, char *szBody, int cbBody, KLIBSZHASH **ppHash);
/* Adds the built-in tags (mail form) and replaces every tag of the hash in the
 * file, in one pass; CR and LF of a value become blanks in the file. 0 or -1. */
int MailTagHashFill(const char *szFile, KLIBSZHASH **ppHash);
/* Remove trailing blanks, tabs, CR and LF in place. */
void KESTMailTrimTail(char *szText);
void TrimTail(char *szText);

/* ---- Settings and sending ---- */
/* 0, or -1 (the record's texts freed). */
int KESTMailGet(KESTMAIL *pMail);
void KESTMailFree(KESTMAIL *pMail);
/* 0, or -1 for a NULL argument or no memory. */
int KESTMailSetTemplateDir(KESTMAIL *pMail, const char *szDir);
/* Fills the zeroed record with malloc'd copies; 0, or -1 with the record
 * left zeroed. Server, user, password, recipient and addresses holding CR or
 * LF (or, but the password, any control byte) are refused. */
int KESTMailFillSMTPStruct(KESTSMTP *pSmtp, const KESTMAIL *pMail, const char *szSender,
                           const char *szRecipient);
/* Sends the mail of the tag; fWait 0 does it in a detached child. */
void KESTMailSendMessage(const char *szTag, KLIBSZHASH **ppHash, const char *szRecipient,
                         const KESTMAIL *pMail, int fWait);
void KESTMailSendMessageWithoutBlock(const char *szTag, KLIBSZHASH **ppHash, const char *szRecipient,
                                     const KESTMAIL *pMail);
/* The SMTP library's error callback: an event-log entry and a log line. */
void MailSMTPErrorCallBack(const char *szMsg);

#ifdef __cplusplus
}
#endif

#endif /* KEST_MAIL_H */
