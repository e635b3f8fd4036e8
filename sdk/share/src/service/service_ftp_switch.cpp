#include "kest/conf.h"
#include "kest/err.h"
#include "kest/service.h"
#include "kest/service_script.h"
#include "kestcore/proc_run.h"

int KESTServiceFtpSwitch(int op)
{
    if (!KLIB_ARG_OK(op == 0 || op == 1)) return -1;
    if (KLIBCINFOSetKeyValue("runftpd", op == 1 ? "yes" : "no") != 0) return -1;
    // The script's own status says nothing: only that it could be run.
    uint32_t code = 0;
    if (kproc::RunScript(SZF_SCRIPT_FTPD, {op == 1 ? "start" : "stop"}, &code) < 0) {
        KLIB_ERR(code);
        return -1;
    }
    return 0;
}
