/*
 * Gathers the NTP settings under one exclusive lock, the one KESTNtpSetEx holds while writing
 * them, so the five values belong to the same change.
 */
#include <cstring>

#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/file_lock.h"
#include "kest/time.h"
#include "settings_internal.h"

// A "yes"/"no" key; missing or unreadable reads as no.
static int FlagRead(const char *szKey)
{
    char val[64] = {};
    // The match is exact, so "YES" reads as no.
    return KLIBCFileGetKeyValue(SZF_KEST_INFO, szKey, val, sizeof val, 0) > 0 && std::strcmp(val, "yes") == 0;
}

int KESTNtpGet(KESTNTP *pNtp)
{
    if (pNtp == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (KLIBCFileLock(kset::kInfoExclusive, 5) != 0) {
        KLIB_ERR(ERR_LOCK_FAILED);
        return -1;
    }
    KESTNTP n{};
    n.fClient = FlagRead("run_ntp_client");
    n.fServer = FlagRead("run_ntp_server");
    // A value too long for its field leaves the field empty.
    KLIBCFileGetKeyValue(SZF_KEST_INFO, "ntpdate_period", n.szPeriod, sizeof n.szPeriod, 0);
    KLIBCFileGetKeyValue(SZF_KEST_INFO, "ntpdate_server", n.szServer, sizeof n.szServer, 0);
    KLIBCFileGetKeyValue(SZF_KEST_INFO, "ntpdate_server_backup", n.szServerBackup, sizeof n.szServerBackup, 0);
    *pNtp = n;
    // The caller's record is already filled here, so a failed unlock returns -1 with the values in
    // place. Success is 1, not 0.
    if (KLIBCFileUnlock(kset::kInfoBit) != 0) {
        KLIB_ERR(ERR_UNLOCK_FAILED);
        return -1;
    }
    return 1;
}
