#include <initializer_list>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/file_lock.h"
#include "kest/plat_time.h"
#include "kest/time.h"
#include "kestcore/file_lines.h"
#include "settings_internal.h"

// Zone files are small; anything larger is not one.
constexpr off_t kMaxZoneFile = 1 << 20;

// The whole zone file, which must be a regular file: 0 or an error code.
static uint32_t ZoneFileRead(const char *szPath, std::string *data)
{
    kfile::Fd fd(kfile::OpenRead(szPath));
    struct stat st{};
    if (fd.get() < 0) return ERR_OPEN_FAILED;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxZoneFile) return ERR_READ_FAILED;
    char buf[8192];
    ssize_t n;
    while ((n = read(fd.get(), buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            return ERR_READ_FAILED;
        }
        data->append(buf, static_cast<size_t>(n));
        if (data->size() > static_cast<size_t>(kMaxZoneFile)) return ERR_READ_FAILED;
    }
    return 0;
}

// Whether the local zone keeps daylight-saving time this year. The C
// library's `daylight` also counts rules of the past (Taipei's until 1979).
static bool DstThisYear()
{
    time_t now = KPlatTime();
    struct tm tm{};
    if (localtime_r(&now, &tm) == nullptr) return daylight == 1;
    for (int month : {0, 6}) {
        struct tm probe{};
        probe.tm_year = tm.tm_year;
        probe.tm_mon = month;
        probe.tm_mday = 1;
        probe.tm_hour = 12;
        probe.tm_isdst = -1;
        time_t t = mktime(&probe);
        struct tm out{};
        if (t != static_cast<time_t>(-1) && localtime_r(&t, &out) != nullptr && out.tm_isdst > 0) return true;
    }
    return false;
}

// Steps after the lock: 1, or -1 (the error record set).
static int ZoneInstall(const char *szZone)
{
    char path[256];
    struct stat st{};
    bool fits = std::snprintf(path, sizeof path, "%s%s", SZD_ZONEINFO, szZone) < static_cast<int>(sizeof path);
    // The name becomes a path under the zone folder.
    if (!fits || !ktime::ZoneNameValid(szZone) || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        syslog(LOG_ERR, "%s(%d): stat [%s] failed", "KESTZoneSet", __LINE__, path);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::string zone;
    uint32_t e = 0;
    try {
        e = ZoneFileRead(path, &zone);
    } catch (...) {
        e = ERR_OUT_OF_MEMORY;
    }
    // Only a zone file becomes /etc/localtime (the zone list, say, is none).
    if (e == 0 && zone.compare(0, 4, "TZif") != 0) {
        syslog(LOG_ERR, "%s(%d): [%s] is no zone file", "KESTZoneSet", __LINE__, path);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // The zone is stored first: the boot-time step installs the stored zone
    // again, so a change cut short after this point is completed there.
    if (e == 0 && KLIBCFileSetKeyValue(SZF_KEST_INFO, "timezone", szZone, "%s=\"%s\"\n") != 1) {
        syslog(LOG_ERR, "%s(%d): set key value failed for timezone [%s]", "KESTZoneSet", __LINE__, szZone);
        return -1;
    }
    if (e == 0) e = ktime::FileReplace(SZF_LOCALTIME, zone, true);
    if (e != 0) {
        char cmd[320];
        std::snprintf(cmd, sizeof cmd, "/bin/cp -f \"%s\" \"/etc/localtime\" > /dev/null 2>&1", path);
        syslog(LOG_ERR, "%s(%d): call system[%s] failed", "KESTZoneSet", __LINE__, cmd);
        KLIB_ERR(ERR_UNKNOWN);
        return -1;
    }
    int rc = 1;
    char shortZone[80] = {};
    if (KLIBCFileGetKeyValue(SZF_TZLIST, szZone, shortZone, sizeof shortZone, 0) > 0) {
        char tz[sizeof shortZone + 1];
        int n = std::snprintf(tz, sizeof tz, "%s\n", shortZone);
        if (uint32_t te = ktime::FileReplace(SZF_TZ, std::string_view(tz, static_cast<size_t>(n)), false)) {
            syslog(LOG_ERR, "%s(%d): fsync failed", "time_zone_set.c", __LINE__);
            KLIB_ERR(te);
            rc = -1;
        }
    } else {
        syslog(LOG_ERR, "%s (%d) Failed to get the short zone [%s] from [%s]", "time_zone_set.c", __LINE__, szZone,
               SZF_TZLIST);
    }
    // The flag follows the new zone: its state is read only once the files are in place.
    tzset();
    char clock[320];
    std::snprintf(clock, sizeof clock, "ZONE=Timezone/%s\nUTC=%s\nARC=false\n", szZone,
                  daylight == 1 && DstThisYear() ? "true" : "false");
    if (uint32_t ce = ktime::FileReplace(SZF_CLOCK, clock, false)) {
        syslog(LOG_ERR, "%s(%d): fopen SZF_CLOCK_TMP failed", "KESTZoneSet", __LINE__);
        KLIB_ERR(ce == ERR_OPEN_FAILED ? ce : ERR_WRITE_FAILED);
        return -1;
    }
    KPlatSetTimeZone(static_cast<int>(timezone / 60));
    return rc;
}

int KESTZoneSet(const char *szZone)
{
    if (KLIBCFileLock(kset::kInfoExclusive, 5) != 0) {
        syslog(LOG_ERR, "%s(%d): lock file failed", __func__, __LINE__);
        KLIB_ERR(ERR_LOCK_FAILED);
        return -1;
    }
    int rc;
    if (szZone == nullptr) {
        syslog(LOG_ERR, "%s(%d): szZone input null", __func__, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        rc = -1;
    } else {
        rc = ZoneInstall(szZone);
    }
    KLIBCFileUnlock(kset::kInfoBit);
    return rc;
}
