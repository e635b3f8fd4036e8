/*
 * Returns a zeroed record, its next null, which KESTLVMLVInfoListFree can release.
 */
#include <cstdlib>
#include <syslog.h>

#include "kest/err.h"
#include "kest/lvm.h"

LVM_LV_INFO *KESTLVMLVInfoAlloc(void)
{
    auto *pLV = static_cast<LVM_LV_INFO *>(calloc(1, sizeof(LVM_LV_INFO)));
    if (pLV == nullptr)
        KLIB_ERR(ERR_OUT_OF_MEMORY);
    return pLV;
}
