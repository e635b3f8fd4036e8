/*
 * Moves a unit that is domain enabled, but whose defaults do not set supportdomain to yes, back to
 * a workgroup. After the join succeeds it records the new mode and turns enableduserhome off.
 */
#include "kest/conf.h"
#include "kest/file.h"
#include "kest/file_lock.h"
#include "kest/updt_network.h"
#include "kest/win.h"
#include "step/step_keys.h"
#include "step/step_log.h"

int MigrateCheckDomainConf(void)
{
    int fSupport = KLIBCFileCheckKeyValue(SZF_DEF_KESTINFO, "supportdomain", "yes", 0);
    int fEnabled = IsDomainEnabled();
    // Only a result of exactly 1 counts as support; any other result lets the removal go ahead if
    // the domain is enabled.
    if (fSupport == 1 || !fEnabled) {
        UPDT_STEP_ERR("[%s] Skip removing domain config (is_support: %d, is_enabled: %d)", __func__, fSupport,
                      fEnabled);
        return 0;
    }
    // Back to the workgroup: this unit cannot be a domain member.
    KESTWINJOIN join = {};
    join.mode = 0;
    join.flag = 1;
    join.szDomain = "WorkGroup";
    join.szUser = "";
    join.szPass = "";
    int err = 0;
    if (KESTWinJoin1(&join) != 0) {
        UPDT_STEP_ERR("Failed to clear domain info, errno=" UPDT_KERR_FMT, UPDT_KERR_ARGS);
        err = -1;
    } else {
        // From here on failures do not change the result: only a failed join returns -1.
        if (WINIDomainJoinedSet(join.mode) != 0)
            UPDT_STEP_ERR("set domain config fail, errno=" UPDT_KERR_FMT, UPDT_KERR_ARGS);
        if (KLIBCFileLock(updtstep::kInfoLockExclusive, updtstep::kInfoLockTimeout) == 0) {
            KLIBCINFOSetKeyValue("enableduserhome", "no");
            KLIBCFileUnlock(updtstep::kInfoLock);
        }
    }
    UPDT_STEP_ERR("[%s] %s to removing config of domain", __func__, err == 0 ? "Success" : "Failed");
    return err;
}
