/*
 * Frees a whole list, reading each next pointer before its node goes.
 */
#include <cstdlib>

#include "kest/lvm.h"

void KESTLVMLVInfoListFree(LVM_LV_INFO *pHead)
{
    while (pHead != nullptr) {
        LVM_LV_INFO *next = pHead->next;
        free(pHead);
        pHead = next;
    }
}
