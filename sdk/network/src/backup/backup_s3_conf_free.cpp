/*
 * Frees an S3 backup record, strings first and then the struct; a null record or null string is
 * harmless.
 */
#include <initializer_list>
#include <cstdlib>

#include "kest/backup.h"

void KESTNetBkpS3ConfFree(KESTNETBKPS3CONF *pConf)
{
    if (pConf == nullptr) return;
    for (char *s : {pConf->szName, pConf->szAccessKey, pConf->szSecretKey, pConf->szLastBkpTime, pConf->szBucketName,
                    pConf->szBkpFolders, pConf->szBkpApps, pConf->szDestDirectory, pConf->szTaskId})
        std::free(s);
    std::free(pConf);
}
