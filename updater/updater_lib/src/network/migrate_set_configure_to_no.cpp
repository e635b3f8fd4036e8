#include "kest/conf.h"
#include "kest/file.h"
#include "kest/updt_network.h"
#include "step/step_log.h"

int MigrateSetConfigureToNo(void)
{
    // A unit installed through the web or the assistant is configured already.
    if (KLIBCFileIsRegular("/.WEBINST_OK") == 1 || KLIBCFileIsRegular("/.GRINST_OK") == 1)
        return 0;
    if (KLIBCINFOSetKeyValue("configured", "no") != 0) {
        UPDT_STEP_ERR("[%s] Failed to set 'configured' of /etc/kestinfo.conf to no", __func__);
        return -1;
    }
    UPDT_STEP_ERR("[%s] Success to set 'configured' of /etc/kestinfo.conf to no", __func__);
    return 0;
}
