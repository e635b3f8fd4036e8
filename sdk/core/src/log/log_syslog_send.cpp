/*
 * Sends one log record to the local syslog socket. The level and class become a severity and a
 * tag, the current local time becomes the stamp, and KESTLogSyslogSocketWrite formats and sends
 * the result. A connection is opened for each call and closed again, so no state is kept between
 * calls.
 */
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/log.h"
#include "log_internal.h"

int KESTLogSyslogSend(int logClass, int level, const char *szText)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szText))
        return -1;
    KESTSYSLOGMSG msg;
    msg.facility = 1;
    // The writer computes facility * 8 + severity, so with facility 1 level 1 gives <14>, level 2
    // gives <12> and level 3 gives <11>.
    msg.severity = level == 1 ? 6 : level == 2 ? 4 : level == 3 ? 3 : -1;
    char stamp[1024] = "";
    time_t now = KPlatTime();
    struct tm tm;
    // If the conversion fails the stamp stays an empty string, not null, which the writer would
    // reject.
    if (localtime_r(&now, &tm))
        strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
    msg.szTimestamp = stamp;
    msg.szTag = logClass >= 1 && logClass <= 7 ? kestlog::kClasses[logClass].tag : "";
    msg.szText = szText;

    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The last byte is left out of the copy and stays zero from the memset, so the path is
    // terminated even when cut.
    strncpy(addr.sun_path, KEST_SYSLOG_SOCKET, sizeof addr.sun_path - 1);
    kestlog::Fd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) {
        syslog(LOG_ERR, "%s:%d Fail to create socket: %s", KLIB_SRC, __LINE__, strerror(errno));
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    int r = connect(sock.get(), reinterpret_cast<struct sockaddr *>(&addr), sizeof addr);
    if (r != 0 && errno == EPROTOTYPE) {
        // The daemon listens on a datagram socket: speak that instead.
        sock.reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        r = sock ? connect(sock.get(), reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) : -1;
    }
    if (r != 0) {
        syslog(LOG_ERR, "%s:%d Error connecting to target server: %s", KLIB_SRC, __LINE__, strerror(errno));
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    if (KESTLogSyslogSocketWrite(sock.get(), &msg) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to write socket", KLIB_SRC, __LINE__);
        shutdown(sock.get(), SHUT_RDWR);
        return -1;
    }
    shutdown(sock.get(), SHUT_RDWR);
    return 0;
}
