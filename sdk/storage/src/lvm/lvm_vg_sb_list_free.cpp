/*
 * Frees each node and its record, reading next before the node goes.
 */
#include <cstdlib>

#include "kest/lvm.h"

void KESTLVMVGSbListFree(LVM_VG_SB_LIST *pList)
{
    while (pList != nullptr) {
        LVM_VG_SB_LIST *next = pList->next;
        KESTLVMVGSbFree(pList->pSb);
        free(pList);
        pList = next;
    }
}
