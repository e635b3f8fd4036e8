/*
 * Releases what the record owns and zeroes it, leaving no stale pointers.
 */
#include <stdlib.h>
#include <string.h>

#include "kest/ftputil.h"

void KESTFTPSftpConfigFree(KESTSFTPCONF *pConf)
{
    if (pConf == nullptr) return;
    free(pConf->szAnonymousRoot);
    KLIBCSzListFree(pConf->pChrootUsers);
    memset(pConf, 0, sizeof *pConf);
}
