/*
 * Formats a syslog line into a 1024-byte block and sends the whole block, padding included. Text
 * that does not fit is cut, leaving at most 1023 bytes before the NUL.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/log.h"

int KESTLogSyslogSocketWrite(int sock, const KESTSYSLOGMSG *pMsg)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pMsg) || !KLIB_ARG_OK(KLIB_NULL != pMsg->szTimestamp) ||
        !KLIB_ARG_OK(KLIB_NULL != pMsg->szTag) || !KLIB_ARG_OK(KLIB_NULL != pMsg->szText))
        return -1;
    // One fixed-size message: the line, then NUL padding.
    char line[1024];
    memset(line, 0, sizeof line);
    snprintf(line, sizeof line, "<%i>%s %s %s", pMsg->facility * 8 + pMsg->severity, pMsg->szTimestamp,
             pMsg->szTag, pMsg->szText);
    ssize_t r;
    do {
        r = send(sock, line, sizeof line, MSG_NOSIGNAL);
    } while (r < 0 && errno == EINTR);
    // A short send counts as a failure too; errno is not set then, so EIO is reported in its
    // place.
    if (r != ssize_t(sizeof line)) {
        syslog(LOG_ERR, "%s:%d Fail to send syslog message to socket: %s", KLIB_SRC, __LINE__,
               strerror(r < 0 ? errno : EIO));
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}
