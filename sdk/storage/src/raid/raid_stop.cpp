/*
 * Stops an md array by running mdadm -S on its path once the form of the path is checked; a
 * non-zero result of that run becomes ERR_CHILD_FAILED.
 */
#include <cctype>
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/proc.h"
#include "raid_internal.h"

// "/dev/md" and digits, nothing else: the path goes to mdadm.
static bool StoppablePath(const char *szPath)
{
    // "/dev/md127" passes; a bare "/dev/md", "/dev/md/0" and "/dev/md0p1" do not.
    if (strncmp(szPath, "/dev/md", 7) != 0 || szPath[7] == '\0')
        return false;
    for (const char *c = szPath + 7; *c != '\0'; ++c)
        if (!isdigit(static_cast<unsigned char>(*c)))
            return false;
    return true;
}

int KESTRAIDStop(const char *szMdPath)
{
    if (szMdPath == nullptr || !StoppablePath(szMdPath)) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (KLIBCProcExec("/sbin/mdadm", "-S", szMdPath, nullptr, nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to mdadm stop '%s'", KLIB_SRC, __LINE__, szMdPath);
        KLIB_ERR(ERR_CHILD_FAILED);
        return -1;
    }
    return 0;
}
