/*
 * Turns a colon-separated folder list into the names of the shares the folders lie in, each added
 * once. The caller supplies the allocated list, and names already in it count as duplicates too.
 */
#include <string>

#include "backup_util_internal.h"
#include "kest/backup.h"
#include "kest/str.h"

int KESTBkpFolderShareListGet(const char *szFolders, KLIBSZLIST **ppList)
{
    if (szFolders == nullptr || ppList == nullptr || *ppList == nullptr) {
        BkpSyslog(0, 0, "%s:%d Bad paremeter", KLIB_SRC, __LINE__);
        return -1;
    }
    KLIBSZLIST *pFolders = KLIBCSzListAlloc(1024);
    if (pFolders == nullptr) {
        BkpSyslog(0, 0, "%s:%d Out of memory!!", KLIB_SRC, __LINE__);
        return -1;
    }
    int ret = 0;
    if (KLIBCStrSep(szFolders, ":", &pFolders) < 0) {
        BkpSyslog(0, 0, "%s:%d KLIBCStrSep() failed", KLIB_SRC, __LINE__);
        ret = -1;
    }
    for (int i = 0; ret == 0 && i < pFolders->nItem; ++i) {
        std::string name;
        // A folder that yields no share name is skipped, not treated as a failure.
        if (!kbkp::FolderShareName(KLIBCSzListGet(pFolders, i), &name)) continue;
        if (KLIBCSzListFind(*ppList, name.c_str()) >= 0) continue;
        if (KLIBCSzListPush(ppList, name.c_str()) < 0) {
            BkpSyslog(0, 0, "%s:%d Out of memory!!", KLIB_SRC, __LINE__);
            // Ends the loop; names added so far stay in the caller's list.
            ret = -1;
        }
    }
    KLIBCSzListFree(pFolders);
    return ret;
}
