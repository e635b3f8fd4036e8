/*
 * Hands an array of task records to the free-all function of its type. The type must be the one
 * the array was built with, since the void pointers carry none.
 */
#include "kest/backup.h"

void KESTBackupConfFreeAll(void **ppConf, int count, int type)
{
    if (ppConf == nullptr || count < 1) return;
    switch (type) {
    case KEST_BKP_TYPE_NET:
        NetBkpConfFreeAll(reinterpret_cast<KESTNETBKPCONF **>(ppConf), count);
        break;
    case KEST_BKP_TYPE_LOCAL:
        KESTLocalBkpConfFreeAll(reinterpret_cast<KESTLOCALBKPCONF **>(ppConf), count);
        break;
    case KEST_BKP_TYPE_S3:
        KESTNetBkpS3ConfFreeAll(reinterpret_cast<KESTNETBKPS3CONF **>(ppConf), count);
        break;
    // An unknown type frees nothing.
    default:
        BkpSyslog(0, 0, "%s:%d Failed to free backup conf struct due to bad backup type [%d]!", KLIB_SRC, __LINE__,
                  type);
        break;
    }
}
