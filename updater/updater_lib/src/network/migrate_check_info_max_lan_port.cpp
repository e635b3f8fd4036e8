/*
 * Copies maxlanport from the defaults file over the value in the live kestinfo.conf, and returns
 * -1 if the read or the write fails.
 */
#include "kest/conf.h"
#include "kest/file.h"
#include "kest/updt_network.h"
#include "step/step_log.h"

int MigrateCheckInfoMaxLanPort(void)
{
    char szPorts[32] = "";
    int err = 0;
    // A result of 0 fails too, so the live key is written only after a positive read.
    if (KLIBCFileGetKeyValue(SZF_DEF_KESTINFO, "maxlanport", szPorts, sizeof szPorts, 0) <= 0) {
        UPDT_STEP_ERR("[%s] failed to get maxlanport from /etc.defaults/kestinfo.conf errno=" UPDT_KERR_FMT, __func__,
                      UPDT_KERR_ARGS);
        err = -1;
    } else if (KLIBCINFOSetKeyValue("maxlanport", szPorts) != 0) {
        UPDT_STEP_ERR("[%s] failed to set maxlanport(%s) into /etc/kestinfo.conf errno=" UPDT_KERR_FMT, __func__,
                      szPorts, UPDT_KERR_ARGS);
        err = -1;
    }
    UPDT_STEP_ERR("[%s] %s !", __func__, err == 0 ? "Success" : "Failed");
    return err;
}
