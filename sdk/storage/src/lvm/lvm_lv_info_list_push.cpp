/*
 * Appends a record at the tail. Its next pointer is cleared, so only one record is added per call,
 * never a chain.
 */
#include "kest/err.h"
#include "kest/lvm.h"

int KESTLVMLVInfoListPush(LVM_LV_INFO **ppHead, LVM_LV_INFO *pLV)
{
    if (ppHead == nullptr || pLV == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    pLV->next = nullptr;
    LVM_LV_INFO **ppTail = ppHead;
    while (*ppTail != nullptr)
        ppTail = &(*ppTail)->next;
    *ppTail = pLV;
    return 0;
}
