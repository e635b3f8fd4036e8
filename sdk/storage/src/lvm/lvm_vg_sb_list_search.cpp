/*
 * Finds the first group in a list that matches a uuid or holds a given PV. The result is 1, 0 for
 * no match or -1 for bad parameters; the record found still belongs to the list.
 */
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/lvm.h"

int KESTLVMVGSbListSearch(LVM_VG_SB_LIST *pList, const LVM_VG_SB_KEY *pKey, LVM_VG_SB **ppFound)
{
    if (pKey == nullptr || ppFound == nullptr) {
        syslog(LOG_DEBUG, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    *ppFound = nullptr;
    for (LVM_VG_SB_LIST *pNode = pList; pNode != nullptr; pNode = pNode->next) {
        LVM_VG_SB *pSb = pNode->pSb;
        if (pSb == nullptr)
            continue;
        // Either key is enough, and a null one is ignored; with both null nothing matches.
        bool uuid = pKey->vgUuid != nullptr && strcmp(pSb->uuid, pKey->vgUuid) == 0;
        bool pv = pKey->pvName != nullptr && pSb->pvs != nullptr && KLIBCSzListFind(pSb->pvs, pKey->pvName) >= 0;
        if (uuid || pv) {
            *ppFound = pSb;
            return 1;
        }
    }
    return 0;
}
