#include <cerrno>
#include <sys/stat.h>
#include <syslog.h>

#include "kest/updt_account.h"
#include "kestcore/file_lines.h"
#include "step/step_log.h"

int UpdateRemoveShadowWorldRead(void)
{
    int ret = 0;
    for (const char *szFile : {"/usr/kest/etc/private/smbpasswd", "/etc/shadow"}) {
        // The mode is changed on what was opened, never through a link: a
        // link there would hand the change to whatever it points at.
        kfile::Fd fd(kfile::OpenReadNoLink(szFile));
        if (fd.get() < 0) {
            if (errno == ENOENT) continue;
            UPDT_STEP_ERR("Failed to open %s (%m)", szFile);
            ret = -1;
            continue;
        }
        struct stat st;
        if (fstat(fd.get(), &st) == 0 && (st.st_mode & 07) != 0 && fchmod(fd.get(), st.st_mode & 07770) != 0) {
            UPDT_STEP_ERR("Failed to change the mode of %s (%m)", szFile);
            ret = -1;
        }
    }
    UPDT_STEP_ERR("%s", __func__);
    return ret;
}
