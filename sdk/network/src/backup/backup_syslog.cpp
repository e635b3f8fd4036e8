/*
 * Sends messages of level 1 or lower to syslog as LOG_ERR; vsyslog itself expands %m from errno.
 */
#include <cstdarg>
#include <syslog.h>

#include "kest/backup.h"

void BkpSyslog(int level, int category, const char *szFormat, ...)
{
    (void)category;
    if (level > 1 || szFormat == nullptr) return;
    va_list ap;
    va_start(ap, szFormat);
    vsyslog(LOG_ERR, szFormat, ap);
    va_end(ap);
}
