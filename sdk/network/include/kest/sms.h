/* Notification SMS: the one-line text of an event from the templates. */
#ifndef KEST_SMS_H
#define KEST_SMS_H

#include "kest/szhash.h"

#ifdef __cplusplus
extern "C" {
#endif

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
