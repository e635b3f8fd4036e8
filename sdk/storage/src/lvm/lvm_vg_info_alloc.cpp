/*
 * Allocates a zeroed VG info with its PV list and one holder. The caller gives it back through
 * KESTLVMVGInfoFree.
 */
#include <cerrno>
#include <cstdlib>
#include <syslog.h>

#include "kest/err.h"
#include "kest/lvm.h"

LVM_VG_INFO *KESTLVMVGInfoAlloc(void)
{
    auto *pVG = static_cast<LVM_VG_INFO *>(calloc(1, sizeof(LVM_VG_INFO)));
    if (pVG == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to alloc VG info, errno=%m", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    pVG->pvs = KLIBCSzListAlloc(512);
    if (pVG->pvs == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to alloc PV list, errno=%m", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        // Only the struct itself exists to be freed here; lvs is still null from calloc.
        free(pVG);
        return nullptr;
    }
    // The allocation is the first holder: the count says how many free it.
    pVG->refcount = 1;
    return pVG;
}
