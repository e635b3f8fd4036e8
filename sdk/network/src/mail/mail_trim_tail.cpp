/*
 * Shortens the text in place by writing a terminator at the length TrimTail returns.
 */
#include <cstring>
#include <syslog.h>

#include "kest/mail.h"
#include "notify_internal.h"

void KESTMailTrimTail(char *szText)
{
    if (szText == nullptr) {
        syslog(LOG_ERR, "%s: parameter error", __func__);
        return;
    }
    szText[knotify::TrimTail(szText).size()] = '\0';
}
