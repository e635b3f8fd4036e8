/*
 * Switches PPPoE by writing the pppoe_enable key first and then running the stop or start script.
 * A start that does not succeed sets the key back to "no".
 */
#include "kest/conf.h"
#include "kest/err.h"
#include "kest/service.h"
#include "kestcore/proc_run.h"

int KESTServicePPPoESwitch(int op)
{
    if (!KLIB_ARG_OK((op == 1 || op == 0))) return -1;
    if (op == 0) {
        if (KLIBCINFOSetKeyValue("pppoe_enable", "no") != 0) {
            KLIBCINFOSetKeyValue("pppoe_enable", "yes");
            return -1;
        }
        kproc::RunScript("/usr/sbin/adsl-stop", {}, nullptr);
        return 0;
    }
    if (KLIBCINFOSetKeyValue("pppoe_enable", "yes") != 0) {
        KLIBCINFOSetKeyValue("pppoe_enable", "no");
        return -1;
    }
    uint32_t code = 0;
    int status = kproc::RunScript("/usr/sbin/adsl-start", {}, &code);
    if (status == 0) return 0;
    // 19: the connection is configured but not up yet; the switch stays off.
    KLIBCINFOSetKeyValue("pppoe_enable", "no");
    if (status == 19) return 19;
    // A negative status reports the code RunScript filled in; other non-zero statuses become
    // ERR_SYSTEM.
    KLIB_ERR(status < 0 ? code : ERR_SYSTEM);
    return -1;
}
