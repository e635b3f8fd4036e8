/*
 * Runs the shares key conversion over the local, network and S3 backup task files in turn; the
 * first failure ends the step before the later files.
 */
#include "kest/backup.h"
#include "kest/updt_backup.h"
#include "step/step_log.h"

int UpdateBkpSharesToFolders(void)
{
    if (UPDTConvertBkpSharesKey(SZF_LOCALBKP_CONF) != 0) {
        UPDT_STEP_ERR("Failed to UpdateLocalBkpConf");
        return -1;
    }
    if (UPDTConvertBkpSharesKey(SZF_NETBKP_CONF) != 0) {
        UPDT_STEP_ERR("Failed to UpdateNetBkpConf");
        return -1;
    }
    if (UPDTConvertBkpSharesKey(SZF_NETBKP_S3_CONF) != 0) {
        UPDT_STEP_ERR("Failed to UpdateS3BkpConf");
        return -1;
    }
    return 0;
}
