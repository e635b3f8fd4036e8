/*
 * Frees a list together with the PV record each node owns.
 */
#include <cstdlib>

#include "kest/lvm.h"

void KESTLVMPVSbListFree(LVM_PV_SB_LIST *pHead)
{
    while (pHead != nullptr) {
        LVM_PV_SB_LIST *next = pHead->next;
        free(pHead->pPv);
        free(pHead);
        pHead = next;
    }
}
