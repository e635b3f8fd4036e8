#include <sys/stat.h>
#include <syslog.h>

#include "kest/updt_account.h"
#include "step/step_log.h"

int UpdateRemoveShadowWorldRead(void)
{
    for (const char *szFile : {"/usr/kest/etc/private/smbpasswd", "/etc/shadow"}) {
        struct stat st;
        if (stat(szFile, &st) == 0 && (st.st_mode & 07) != 0) chmod(szFile, st.st_mode & 07770);
    }
    UPDT_STEP_ERR("%s", __func__);
    return 0;
}
