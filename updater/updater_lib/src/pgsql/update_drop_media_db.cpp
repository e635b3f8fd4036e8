/*
 * Runs the media server database drop through WithServerStarted, passing its result on.
 */
#include "pgsql/pgsql_step.h"

int UpdateDropMediaDB(void)
{
    int err = updtpgsql::WithServerStarted(UPDTDropMediaServerDB);
    UPDT_STEP_ERR("%s, err: %d", __func__, err);
    return err;
}
