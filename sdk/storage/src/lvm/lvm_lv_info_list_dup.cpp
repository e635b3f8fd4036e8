/*
 * Copies a list node by node in the same order. An empty list and a failed allocation both return
 * null, but only the failure records an error.
 */
#include <cstdlib>

#include "kest/err.h"
#include "kest/lvm.h"

LVM_LV_INFO *KESTLVMLVInfoListDup(const LVM_LV_INFO *pHead)
{
    LVM_LV_INFO *copy = nullptr;
    LVM_LV_INFO **ppTail = &copy;
    for (const LVM_LV_INFO *pLV = pHead; pLV != nullptr; pLV = pLV->next) {
        auto *pNew = static_cast<LVM_LV_INFO *>(malloc(sizeof(LVM_LV_INFO)));
        if (pNew == nullptr) {
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            KESTLVMLVInfoListFree(copy);
            return nullptr;
        }
        *pNew = *pLV;
        // Ends the partial copy here, so that freeing it after a later failure never runs into the
        // source list.
        pNew->next = nullptr;
        *ppTail = pNew;
        ppTail = &pNew->next;
    }
    return copy;
}
