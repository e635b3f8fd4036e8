#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "kest/err.h"
#include "kest/plat_time.h"
#include "kest/user.h"

// TZ from /etc/TZ: at most 128 bytes, ending with '\n'.
static bool ExpiredZoneSet()
{
    int fd = open("/etc/TZ", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[129];
    ssize_t n = read(fd, buf, 128);
    close(fd);
    if (n <= 0 || buf[n - 1] != '\n') return false;
    buf[n - 1] = '\0';
    if (setenv("TZ", buf, 1) != 0) return false;
    tzset();
    return true;
}

int KESTUserCheckExpired(int32_t expire)
{
    if (expire < 0) return 0;
    time_t now = KPlatTime();
    if (!ExpiredZoneSet())
        syslog(LOG_ERR, "%s:%d Failed to set environment variable: TZ", KLIB_SRC, __LINE__);
    // Local midnight at the end of the day, with the daylight-saving state of
    // that moment (not of now).
    struct tm tm = {};
    tm.tm_year = 70;
    tm.tm_mday = 1 + int(expire) + 1;
    tm.tm_isdst = -1;
    time_t deadline = mktime(&tm);
    return now >= deadline ? 1 : 0;
}

int KESTUserIsExpired(const char *szName)
{
    if (szName == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KESTUSER *u = nullptr;
    if (KESTUserGet(szName, &u) != 0) {
        KESTUserFree(u);
        return -1;
    }
    int r = KESTUserCheckExpired(u->expire);
    KESTUserFree(u);
    return r;
}
