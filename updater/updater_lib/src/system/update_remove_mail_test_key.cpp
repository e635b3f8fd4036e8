/*
 * Removes the eventtest key from kestinfo.conf; only a positive result from the removal counts as
 * success.
 */
#include "kest/conf.h"
#include "kest/err.h"
#include "system/system_step.h"

int UpdateRemoveMailTestKey(void)
{
    if (updtstep::InfoKeyRemove("eventtest") <= 0) {
        UPDT_STEP_ERR("Fail to remove key [eventtest] from %s, kesterr=[0x%04X]", SZF_KEST_INFO, KLIBCErrGet());
        return -1;
    }
    UPDT_STEP_ERR("%s", __func__);
    return 0;
}
