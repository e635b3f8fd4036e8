/*
 * Yields the FTP timeout setting as a number from 1 to 7200, falling back to 300 when the stored
 * value cannot be used.
 */
#include <syslog.h>

#include "kest/conf.h"
#include "kest/file.h"
#include "kest/ftputil.h"
#include "ftputil_settings.h"

static const int kFtpTimeoutDefault = 300;

int KESTFTPTimeoutGet(void)
{
    char value[16] = "";
    // A lookup result of zero or less takes the default without a log line.
    if (KLIBCFileGetKeyValue(SZF_KEST_INFO, "ftptimeout", value, sizeof value, 0) <= 0) return kFtpTimeoutDefault;
    int timeout = kftp::DecimalValue(value);
    if (timeout < 1 || timeout > 7200) {
        syslog(LOG_ERR, "%s:%d FTP timeout setting %d is out of range, set it to default value to run ftpd.",
               KLIB_SRC, __LINE__, timeout);
        return kFtpTimeoutDefault;
    }
    return timeout;
}
