/*
 * Leaves the recycle bin upgrade to the share library and logs a negative result as failure.
 */
#include "kest/share.h"
#include "system/system_step.h"

int UpdateRecycleBinConf(void)
{
    if (KESTShareRecycleBinConfUpgrade() < 0) {
        UPDT_STEP_ERR("Upgrade recycle bin conf failed. " UPDT_KERR_FMT, UPDT_KERR_ARGS);
        return -1;
    }
    return 0;
}
