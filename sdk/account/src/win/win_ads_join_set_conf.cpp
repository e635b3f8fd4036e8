/*
 * Joins an ADS domain and then writes the matching SMB configuration, in that order, so a failed
 * join never reaches the configuration step.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/win.h"
#include "win_internal.h"

int WINIAdsJoinSetConf(const KESTWINJOIN *pJoin, int fSign) { return kwin::AdsJoinSetConf(pJoin, fSign, nullptr); }

int kwin::AdsJoinSetConf(const KESTWINJOIN *pJoin, int fSign, JoinWrite *pWrite)
{
    if (WINICheckAndJoinDomain(pJoin, 1, fSign) != 0) {
        syslog(LOG_ERR, "%s:%d check and join failed (%d) (%d)", KLIB_SRC, __LINE__, -1, fSign);
        return -1;
    }
    // A failure here does not undo the join above; the state text and -1 report it.
    if (kwin::SmbConfModify(pJoin, 1, fSign, pWrite) != 0) {
        syslog(LOG_ERR, "%s:%d modify configuration failed (%d)", KLIB_SRC, __LINE__, -1);
        WINIState1Set("WINIAdsJoinSetConf", "Error System.");
        return -1;
    }
    return 0;
}
