/*
 * Deletes manutil.conf; a file that is already gone counts as success, so a rerun does not fail.
 */
#include <cerrno>
#include <unistd.h>

#include "system/system_step.h"

int UpdateUnlinkManUtil(void)
{
    static const char kFile[] = "/usr/kest/etc/manutil.conf";
    int ret = 0;
    if (unlink(kFile) != 0 && errno != ENOENT) {
        UPDT_STEP_ERR("Failed to update [%s], errno=%m", kFile);
        ret = -1;
    }
    UPDT_STEP_ERR("%s, err: %d", __func__, ret);
    return ret;
}
