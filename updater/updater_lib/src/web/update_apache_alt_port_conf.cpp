#include <sys/stat.h>

#include "kest/proc.h"
#include "kest/updt_web.h"
#include "step/step_log.h"
#include "web/web_sed_leftovers.h"

int UpdateApacheAltPortConf(void)
{
    struct stat st;
    if (stat("/usr/kest/etc/sites-available", &st) != 0 && stat("/usr/kest/etc/sites-enabled", &st) != 0)
        return 0;
    updtweb::RemoveSedLeftovers("/usr/kest/etc/sites-available");
    updtweb::RemoveSedLeftovers("/usr/kest/etc/sites-enabled");
    // The line it adds is dropped first, so a rerun does not add another.
    char *const argv[] = {(char *)"/bin/busybox",
                          (char *)"find",
                          (char *)"/usr/kest/etc/sites-available",
                          (char *)"/usr/kest/etc/sites-enabled",
                          (char *)"-type",
                          (char *)"f",
                          (char *)"-name",
                          (char *)"*.alt_port*",
                          (char *)"-exec",
                          (char *)"sed",
                          (char *)"-i",
                          (char *)"/^RewriteOptions Inherit$/d;s/RewriteEngine on/RewriteEngine on\\nRewriteOptions Inherit/g",
                          (char *)"{}",
                          (char *)";",
                          nullptr};
    if (KLIBCProcExecv(argv[0], argv, 1) != 0)
        UPDT_STEP_ERR("Fail to UpdateApacheAltPortConf");
    return 0;
}
