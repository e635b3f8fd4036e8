/*
 * Puts "RewriteOptions Inherit" on a line of its own after "RewriteEngine on" in the *.alt_port*
 * files of the two Apache site folders, with busybox find running sed on each file. A failed edit
 * is logged, and the step still returns 0.
 */
#include <sys/stat.h>

#include "kest/proc.h"
#include "kest/updt_web.h"
#include "step/step_log.h"
#include "web/web_sed_edit.h"

int UpdateApacheAltPortConf(void)
{
    struct stat st;
    // One of the two folders is enough to go on; the step ends early only when neither can be
    // found.
    if (stat("/usr/kest/etc/sites-available", &st) != 0 && stat("/usr/kest/etc/sites-enabled", &st) != 0)
        return 0;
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
    // The folders and the name pattern also stand in argv, so a change to one must be made in
    // both.
    if (updtweb::SedEdit(UPDT_WEB_SITES_SED_RECORD, {"/usr/kest/etc/sites-available", "/usr/kest/etc/sites-enabled"},
                         "*.alt_port*", argv) != 0)
        UPDT_STEP_ERR("Fail to UpdateApacheAltPortConf");
    return 0;
}
