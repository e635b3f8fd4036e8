/*
 * Runs the dump step through WithServerStarted, logging and returning its result.
 */
#include "pgsql/pgsql_step.h"

int UpdateBackupPgSqlDB(void)
{
    int err = updtpgsql::WithServerStarted(UPDTDumpPgSqlDB);
    UPDT_STEP_ERR("%s, err: %d", __func__, err);
    return err;
}
