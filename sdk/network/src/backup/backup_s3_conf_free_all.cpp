/*
 * Frees an array of S3 backup records and the array itself; a null array or a count below 1 sets
 * ERR_BAD_PARAMETERS.
 */
#include <cstdlib>

#include "kest/backup.h"
#include "kest/err.h"

void KESTNetBkpS3ConfFreeAll(KESTNETBKPS3CONF **ppConf, int count)
{
    if (ppConf == nullptr || count < 1) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return;
    }
    for (int i = 0; i < count; ++i) {
        KESTNetBkpS3ConfFree(ppConf[i]);
        ppConf[i] = nullptr;
    }
    std::free(ppConf);
}
