/*
 * Gives up one holder's share; the last one frees the lists and the struct.
 */
#include <cstdlib>

#include "kest/lvm.h"

void KESTLVMVGInfoFree(LVM_VG_INFO *pVG)
{
    if (pVG == nullptr)
        return;
    if (pVG->refcount >= 2) {
        --pVG->refcount;
        return;
    }
    KLIBCSzListFree(pVG->pvs);
    KESTLVMLVInfoListFree(pVG->lvs);
    free(pVG);
}
