/*
 * Frees a group record with its PV list and LV chain; null is accepted.
 */
#include <cstdlib>

#include "kest/lvm.h"

void KESTLVMVGSbFree(LVM_VG_SB *pSb)
{
    if (pSb == nullptr)
        return;
    KLIBCSzListFree(pSb->pvs);
    KESTLVMLVInfoListFree(pSb->lvs);
    free(pSb);
}
