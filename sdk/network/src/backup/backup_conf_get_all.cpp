/*
 * Picks the configuration file that belongs to the backup type and has ConfRead turn it into an
 * array of records. The null stem leaves each record's allocator to find its own.
 */
#include "backup_internal.h"
#include "kest/err.h"

int KESTBackupConfGetAll(void ***pppConf, int type)
{
    if (pppConf == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    *pppConf = nullptr;
    const char *file = type == KEST_BKP_TYPE_NET     ? SZF_NETBKP_CONF
                       : type == KEST_BKP_TYPE_LOCAL ? SZF_LOCALBKP_CONF
                       : type == KEST_BKP_TYPE_S3    ? SZF_NETBKP_S3_CONF
                                                     : nullptr;
    if (file == nullptr) return -1;
    return kbkp::ConfRead(file, type, nullptr, pppConf);
}
