/*
 * Stops or starts the backup services by running their scripts in a fixed order. The first script
 * that cannot be run ends the sequence, and those already run are not undone.
 */
#include <string.h>

#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/netbkp.h"
#include "kest/service_script.h"
#include "kestcore/proc_run.h"

// Not run (or killed) fails; an exit status does not.
static int NetbkpRun(const char *szScript, const char *szAction)
{
    uint32_t code = 0;
    if (kproc::RunScript(szScript, {szAction}, &code) >= 0) return 0;
    KLIB_ERR(code);
    return -1;
}

int KESTNetBkpServiceAction(int action)
{
    if (!KLIB_ARG_OK(action == 1 || action == 2)) return -1;
    const char *szAction = action == 1 ? "stop" : "start";
    if (NetbkpRun(SZF_SCRIPT_RSYNCD, szAction) != 0 || NetbkpRun(SZF_SCRIPT_NETBKPD, szAction) != 0) return -1;
    char ssh[16] = "";
    // A result of 0 fails too, although both scripts above have already run.
    if (KLIBCFileGetKeyValue(SZF_DEF_KESTINFO, "supportssh", ssh, sizeof ssh, 0) <= 0) {
        KLIB_ERR(ERR_READ_FAILED);
        return -1;
    }
    // A stop restarts sshd instead of stopping it.
    if (strcmp(ssh, "yes") == 0 && NetbkpRun(SZF_SCRIPT_SSHD, action == 1 ? "restart" : "start") != 0) return -1;
    return 0;
}
