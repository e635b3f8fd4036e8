/*
 * Reduces a list of paths to the distinct shares they lie in, with encrypted shares written as
 * "@name@". On a failure part way the list stays in *ppOut, so the caller has to free it then too.
 */
#include <cstring>
#include <string>

#include "kest/backup.h"
#include "kest/szlist.h"

int KESTBkpShareListGet(const KLIBSZLIST *pPaths, KLIBSZLIST **ppOut)
{
    // *ppOut must be null on entry, otherwise the list it points to would be lost.
    if (pPaths == nullptr || ppOut == nullptr || *ppOut != nullptr) {
        BkpSyslog(0, 0, "%s:%d Input bad parameter.", KLIB_SRC, __LINE__);
        return -1;
    }
    *ppOut = KLIBCSzListAlloc(1024);
    if (*ppOut == nullptr) {
        BkpSyslog(0, 0, "%s:%d Out of memory!!", KLIB_SRC, __LINE__);
        return -1;
    }
    for (int i = 0; i < pPaths->nItem; ++i) {
        const char *szPath = KLIBCSzListGet(pPaths, i);
        if (szPath == nullptr) continue;
        if (*szPath == '/') ++szPath;
        // "/photo/2020" loses its leading slash and is cut at the next one, giving "photo".
        std::string name(szPath, std::strcspn(szPath, "/"));
        int enc = checkIsEncryptShare(name.c_str());
        if (enc < 0) {
            BkpSyslog(0, 0, "%s:%d checkIsEncryptShare() failed.", KLIB_SRC, __LINE__);
            return -1;
        }
        if (enc == 1) name = "@" + name + "@";
        // Compared after the "@" marks are added and without regard to case.
        if (KLIBCSzListCaseFind(*ppOut, name.c_str()) >= 0) continue;
        if (KLIBCSzListPush(ppOut, name.c_str()) < 0) {
            BkpSyslog(0, 0, "%s:%d Out of memory!!", KLIB_SRC, __LINE__);
            return -1;
        }
    }
    return 0;
}
