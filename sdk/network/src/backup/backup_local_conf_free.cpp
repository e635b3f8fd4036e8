/*
 * Frees a local record and its strings, null ones included. A new string field must join this list
 * or it leaks.
 */
#include <initializer_list>
#include <cstdlib>

#include "kest/backup.h"

void KESTLocalBkpConfFree(KESTLOCALBKPCONF *pConf)
{
    if (pConf == nullptr) return;
    for (char *s : {pConf->szName, pConf->szDestId, pConf->szDestShare, pConf->szBkpFolders, pConf->szBkpApps,
                    pConf->szLastBkpTime, pConf->szLastBkpResult, pConf->szDestDirectory, pConf->szTaskId})
        std::free(s);
    std::free(pConf);
}
