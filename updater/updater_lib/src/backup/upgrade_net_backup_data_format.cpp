#include <cstdio>

#include "kest/updt.h"
#include "kest/updt_backup.h"
#include "step/step_log.h"

int UpgradeNetBackupDataFormat(void)
{
    char cmd[128];
    snprintf(cmd, sizeof cmd, "/bin/touch %s", "/var/spool/update_data_format");
    UPDTExecute(cmd);  // the marker is a hint: its failure fails nothing
    UPDT_STEP_ERR("%s", __func__);
    return 0;
}
