/*
 * Reports a mail failure to both the KEST system log and syslog, with a null message logged as
 * empty.
 */
#include <syslog.h>

#include "kest/log.h"
#include "kest/mail.h"

void MailSMTPErrorCallBack(const char *szMsg)
{
    const char *msg = szMsg != nullptr ? szMsg : "";
    KESTLogSet1(KEST_LOG_CLASS_SYSTEM, KEST_LOG_LEVEL_ERROR, 0x11100800, msg, "", "", "");
    syslog(LOG_ERR, "%s (%d) Failed to send email. (%s)", KLIB_SRC, __LINE__, msg);
}
