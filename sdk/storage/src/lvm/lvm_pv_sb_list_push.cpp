/*
 * Puts a PV record at the head of a list, so the latest comes first. On success the node owns the
 * record and KESTLVMPVSbListFree frees both; on null it stays with the caller.
 */
#include <cstdlib>
#include <syslog.h>

#include "kest/err.h"
#include "kest/lvm.h"

LVM_PV_SB_LIST *KESTLVMPVSbListPush(LVM_PV_SB_LIST **ppHead, LVM_PV_SB *pPv)
{
    if (ppHead == nullptr || pPv == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    auto *pNode = static_cast<LVM_PV_SB_LIST *>(calloc(1, sizeof(LVM_PV_SB_LIST)));
    if (pNode == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to calloc, errno=%m", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    pNode->pPv = pPv;
    pNode->next = *ppHead;
    *ppHead = pNode;
    return pNode;
}
