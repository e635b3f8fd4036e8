/* Notification SMS: the one-line text of an event from the templates. */
#ifndef KEST_SMS_H
#define KEST_SMS_H

#include "kest/szhash.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_SMS_CONF "/usr/kest/etc/kestsms.conf"
#define SZF_SMS_LAST_TIME_SURVEILLANCE "/tmp/LastSmsTime.Surveillance" /* kind 0 */
#define SZF_SMS_LAST_TIME_MANAGEMENT "/tmp/LastSmsTime.Management"     /* kind 1 */

/* Section "kestsms" of the configuration. */
typedef struct _tag_KESTSMSCONF_ {
    int enabled;   /* 1 when sms_enable is "yes" */
    int interval;  /* minutes; 0 or less: no limit */
    char *szServer;
    char *szUser;
    char *szPasswd; /* deciphered */
    char *szPhone1Code;
    char *szPhone1Num;
    char *szPhone2Code;
    char *szPhone2Num;
} KESTSMSCONF;

/* The section of one provider. */
typedef struct _tag_KESTSMSPROVIDER_ {
    int port;
    int needssl;
    char *szName;
    char *szSepChar;
    char *szUrl;
    char *szTemplate; /* the URL template: @@USER@@ @@PASS@@ @@TEXT@@ @@PHONE@@ */
} KESTSMSPROVIDER;

/* The settings used for sending (caller-owned record, heap texts). */
typedef struct _tag_KESTSMS_ {
    char *szProvider;
    char *szTemplate;
    char *szSepChar;
    char *szUser;
    char *szPasswd;
    char *szPhone1; /* code and number joined */
    char *szPhone2;
    int port;
    int needssl;
    int interval;
    int intervalOn;
    char *szTemplateDir; /* NULL unless set */
} KESTSMS;

KESTSMSCONF *KESTSmsConfGet(void);
void KESTSmsConfFree(KESTSMSCONF *pConf);
KESTSMSPROVIDER *KESTSmsProviderGet(const char *szName);
void KESTSmsProviderFree(KESTSMSPROVIDER *pProvider);
/* 0 or -1. */
int KESTSmsGet(KESTSMS *pSms);
void KESTSmsFree(KESTSMS *pSms);
int KESTSmsSetTemplateDir(KESTSMS *pSms, const char *szDir);
/* 1 when SMS is switched on, else 0. */
int KESTSmsIsEnabled(void);
/* 0 when an SMS of the kind (0 surveillance, 1 management) may go now, the
 * time then recorded under the file's lock; -1 when not or on failure. */
int KESTSmsIntervalCheck(int intervalOn, int interval, int kind);
/* Records the time in a last-send-time file; 0 or -1. */
int SmsLastTimeSet(long t, const char *szFile);
/* Sends the SMS of the tag to phone 1 and, when set, phone 2 (prefix mode 0:
 * the number as stored, 1: "+" before it, else "+" unless
 * sms_phone<N>_prefix is present and empty in /etc/kestinfo.conf). */
void KESTSmsSendMessage(const char *szTag, KLIBSZHASH **ppHash, const KESTSMS *pSms, int kind, int prefixMode);
void KESTSmsSendMessageWithoutBlock(const char *szTag, KLIBSZHASH **ppHash, const KESTSMS *pSms, int kind,
                                    int prefixMode);
void KESTSmsSendMessagePlusPrefix(const char *szTag, KLIBSZHASH **ppHash, const KESTSMS *pSms, int kind);
void KESTSmsSendMessageWithoutBlockPlusPrefix(const char *szTag, KLIBSZHASH **ppHash, const KESTSMS *pSms, int kind);

/* The "Subject: " lines of the tag's section in "<dir>enu/mails" (the
 * customised directory: "<dir>/mails"), filled and joined into one line with
 * every blank made szSep. The language is only checked to be given. 0 or -1. */
int KESTSmsReadByTagAndConvert(const char *szLang, const char *szTag, const char *szSep, char *szText,
                               int cbText, KLIBSZHASH **ppHash, const char *szTemplateDir);
/* Adds the built-in tags (SMS form), replaces every tag in the file in one
 * pass, then every blank by szSep and every line break by nothing. 0 or -1. */
int SmsTagHashFill(const char *szFile, KLIBSZHASH **ppHash, const char *szSep);

#ifdef __cplusplus
}
#endif

#endif /* KEST_SMS_H */
