/*
 * Turns an action number into a script run or a SIGHUP for the DDNS daemon: 2 and 3 restart it, 1
 * stops it, 4 reloads it. Stop and reload give 0 when the daemon is not running; a completed
 * action gives 1 and a failed one -1.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/proc.h"
#include "kest/service.h"
#include "kest/service_script.h"
#include "kestcore/proc_run.h"
#include "service_daemon.h"

static const char kDdnsd[] = "/usr/kest/sbin/ddnsd";

int KESTServiceDdnsDaemonAction(int action)
{
    int ret = 0;
    uint32_t code = 0;
    switch (action) {
    case 2:
    case 3:
        ret = kproc::RunScript(SZF_SCRIPT_DDNS, {"restart"}, &code);
        break;
    case 1:
    case 4:
        if (!KLIBCProcIsRunning(kDdnsd)) return 0;
        if (action == 1) {
            ret = kproc::RunScript(SZF_SCRIPT_DDNS, {"stop"}, &code);
            break;
        }
        // The heartbeat's reload is best effort; the daemon's decides.
        if (kservice::HupPidFile("/var/run/heartbeatd.pid", "heartbeatd") != 0)
            syslog(LOG_ERR, "%s:%d failed to [%s], ret=%d", KLIB_SRC, __LINE__,
                   "/bin/kill -HUP `cat /var/run/heartbeatd.pid`", -1);
        ret = kservice::HupPidFile("/var/run/ddnsd.pid", kDdnsd);
        // HupPidFile hands back no error code, so one is set here for the record below.
        code = ERR_SYSTEM;
        break;
    default:
        return 1;
    }
    if (ret == 0) return 1;
    syslog(LOG_ERR, "%s(%d) : Failed to do action %d on DDNS daemon, return value=%d", __func__, __LINE__,
           action, ret);
    // A negative ret takes the code set along with it; a positive one is the script's own exit
    // status and is recorded as ERR_SYSTEM.
    KLIB_ERR(ret < 0 ? code : ERR_SYSTEM);
    return -1;
}
