/*
 * Allocates a zeroed group record with its PV list ready, or returns null. KESTLVMVGSbFree
 * releases it.
 */
#include <cstdlib>
#include <syslog.h>

#include "kest/err.h"
#include "kest/lvm.h"

LVM_VG_SB *KESTLVMVGSbAlloc(void)
{
    auto *pSb = static_cast<LVM_VG_SB *>(calloc(1, sizeof(LVM_VG_SB)));
    if (pSb == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to allocate LVM_VG_SB , errno=%m", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    pSb->pvs = KLIBCSzListAlloc(512);
    if (pSb->pvs == nullptr) {
        // No code is set here; the log shows the one KLIBCErrGet returns.
        syslog(LOG_ERR, "%s:%d Failed to allocate list, errno=0x%X", KLIB_SRC, __LINE__, KLIBCErrGet());
        free(pSb);
        return nullptr;
    }
    return pSb;
}
