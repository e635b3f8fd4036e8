/*
 * Frees a network backup record, first the strings it owns and then the struct.
 */
#include <initializer_list>
#include <cstdlib>

#include "kest/backup.h"

void KESTNetBkpConfFree(KESTNETBKPCONF *pConf)
{
    // std::free ignores null too, so a record with unset strings can be passed as long as they are
    // null.
    if (pConf == nullptr) return;
    for (char *s : {pConf->szName, pConf->szBkpServer, pConf->szBkpIp, pConf->szAuthUser, pConf->szServerPass,
                    pConf->szLastBkpTime, pConf->szBkpModule, pConf->szServerPass2, pConf->szBkpFolders,
                    pConf->szBkpApps, pConf->szServerPass2Plain, pConf->szLastBkpUser, pConf->szDestDirectory,
                    pConf->szTaskId})
        std::free(s);
    std::free(pConf);
}
