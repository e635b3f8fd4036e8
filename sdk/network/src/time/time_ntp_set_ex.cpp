#include <initializer_list>
#include <cstdio>
#include <syslog.h>

#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/file_lock.h"
#include "kest/time.h"
#include "kestcore/proc_run.h"
#include "settings_internal.h"

// The restriction lines kept while the appliance does not serve time.
static const char *const kDefaultRestrict[] = {
    "restrict default noquery notrust nomodify",
    "restrict -6 default noquery notrust nomodify",
    "restrict 127.0.0.1",
    "restrict -6 ::1",
};

// A key write; its failure is logged and reported, and the rest goes on.
static bool InfoKeySet(const char *szKey, const char *szValue)
{
    if (KLIBCFileSetKeyValue(SZF_KEST_INFO, szKey, szValue, "%s=\"%s\"\n") == 1) return true;
    syslog(LOG_ERR, "%s:%d Failed to set %s in /etc/kestinfo.conf", KLIB_SRC, __LINE__, szKey);
    return false;
}

// "restrict <server>" lines, compared whole: the administrator's own lines
// that merely contain the text stay.
static bool RestrictRemove(const char *szServer)
{
    if (*szServer == '\0') return true;
    char line[128];
    std::snprintf(line, sizeof line, "restrict %s", szServer);
    return KLIBCFileRemoveLine(SZF_NTP_CONF, line) >= 0;
}

// Steps 2 to 4 under the lock: 0, -1 or -3; *pKeysOk false when a key write failed.
static int ConfWrite(const KESTNTP &n, const char *szPrevServer, bool *pKeysOk)
{
    char line[128];
    if (n.fClient == 1) {
        std::snprintf(line, sizeof line, "server %s", n.szServer);
        if (KESTTimeUpdateConf("server", line) != 0) return -1;
        *pKeysOk &= InfoKeySet("run_ntp_client", "yes");
    } else {
        if (KESTTimeUpdateConf("server", "server 127.127.1.0") != 0) return -3;
        *pKeysOk &= InfoKeySet("run_ntp_client", "no");
    }
    for (const char *r : kDefaultRestrict)
        if (KESTTimeUpdateConf(r, nullptr) != 0) return -1;
    if (!RestrictRemove(szPrevServer) || !RestrictRemove(n.szServer)) return -1;
    if (n.fServer == 1) {
        *pKeysOk &= InfoKeySet("run_ntp_server", "yes");
        return 0;
    }
    *pKeysOk &= InfoKeySet("run_ntp_server", "no");
    for (const char *r : kDefaultRestrict)
        if (KESTTimeUpdateConf(r, r) != 0) return -1;
    if (n.fClient == 1) {
        std::snprintf(line, sizeof line, "restrict %s", n.szServer);
        if (KLIBCFileAddLine(SZF_NTP_CONF, nullptr, line, KLIB_FILE_INSERT_AFTER) < 1) return -1;
    }
    return 0;
}

int KESTNtpSetEx(const KESTNTP *pNtp)
{
    KESTNTP n{};
    if (pNtp != nullptr) n = *pNtp;
    // A server text becomes an ntp.conf line and a kestinfo value.
    if (!ktime::NtpServerValid(n.szServer, sizeof n.szServer) ||
        !ktime::NtpServerValid(n.szServerBackup, sizeof n.szServerBackup) ||
        (n.fClient == 1 && n.szServer[0] == '\0')) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (KLIBCFileLock(kset::kInfoExclusive, 5) != 0) {
        KLIB_ERR(ERR_LOCK_FAILED);
        return -4;
    }
    char prev[64] = {};
    if (KLIBCFileGetKeyValue(SZF_KEST_INFO, "ntpdate_server", prev, sizeof prev, 0) <= 0 ||
        !ktime::NtpServerValid(prev, sizeof prev))
        prev[0] = '\0';
    bool keysOk = true;
    int rc = ConfWrite(n, prev, &keysOk);
    if (rc != 0) {
        KLIBCFileUnlock(kset::kInfoBit);
        return rc;
    }
    keysOk &= InfoKeySet("ntpdate_server", n.szServer);
    keysOk &= InfoKeySet("ntpdate_server_backup", n.szServerBackup);
    KLIBCFileUnlock(kset::kInfoBit);
    uint32_t code = 0;
    kproc::RunScript("/usr/kest/etc/rc.d/S23ntpd.sh", {"restart"}, &code);
    if (!keysOk) {
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    return 1;
}
