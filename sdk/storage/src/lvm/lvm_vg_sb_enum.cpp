/*
 * Lists the volume groups by running vgs and turning its lines into records through
 * KESTLVMVGSbLVFill, which runs vgs again for the group's PVs and LVs. The result is the number of
 * groups, or -1 with nothing kept. *ppList is written only when the count is above zero, so the
 * caller must set it to null first, and later frees it with KESTLVMVGSbListFree.
 */
#include <cstdlib>
#include <string>
#include <syslog.h>

#include "kest/err.h"
#include "kest/lvm.h"
#include "lvm_internal.h"

int KESTLVMVGSbEnum(LVM_VG_SB_LIST **ppList)
{
    if (ppList == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (KESTLVMSupportRaid() != 1)
        return 0;
    // LvmVgLineParse reads the columns by position, so their order here must match; sizes end in
    // B, which LvmNumber stops at.
    klvm::Argv argv = {"/sbin/vgs", "--noheading", "-o", "vg_name,vg_uuid,vg_size,vg_free,vg_extent_size",
                       "--separator", "|", "--unit", "b"};
    std::string out;
    if (uint32_t code = klvm::ListingRun(argv, &out); code != 0) {
        syslog(LOG_ERR, "%s:%d Failed to do '%s'", KLIB_SRC, __LINE__, klvm::CommandText(argv).c_str());
        KLIB_ERR(code);
        return -1;
    }
    LVM_VG_SB_LIST *list = nullptr;
    int count = 0;
    int result = 0;
    klvm::LinesEach(out, [&](std::string_view line) {
        // LinesEach cannot be stopped, so after a failure the remaining lines are passed over.
        if (result != 0)
            return;
        std::string text(line);
        LVM_VG_SB *pSb = KESTLVMVGSbAlloc();
        if (pSb == nullptr) {
            syslog(LOG_ERR, "%s:%d Failed to calloc for '%s', errno=%m", KLIB_SRC, __LINE__, text.c_str());
            result = -1;
            return;
        }
        // A line that cannot be parsed is skipped and does not fail the listing.
        if (text.empty() || KESTLVMVGSbLVFill(text.data(), int(text.size()), pSb) != 0) {
            KESTLVMVGSbFree(pSb);
            return;
        }
        // KESTLVMVGSbLVFill ignores a failed PV listing, so it shows up here as an empty list and
        // fails the whole call.
        if (pSb->pvs == nullptr || pSb->pvs->nItem == 0) {
            klvm::Argv pvArgv = {"/sbin/vgs", "--noheading", "-o", "pv_name", pSb->path};
            syslog(LOG_ERR, "%s:%d Failed to get pv by doing '%s'", KLIB_SRC, __LINE__,
                   klvm::CommandText(pvArgv).c_str());
            KLIB_ERR(ERR_NOT_FOUND);
            KESTLVMVGSbFree(pSb);
            result = -1;
            return;
        }
        auto *pNode = static_cast<LVM_VG_SB_LIST *>(calloc(1, sizeof(LVM_VG_SB_LIST)));
        if (pNode == nullptr) {
            syslog(LOG_DEBUG, "%s:%d Failed to calloc, errno=%m", KLIB_SRC, __LINE__);
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            KESTLVMVGSbFree(pSb);
            return;
        }
        pNode->pSb = pSb;
        pNode->next = list;
        list = pNode;
        ++count;
    });
    if (result != 0) {
        KESTLVMVGSbListFree(list);
        return -1;
    }
    if (count > 0)
        *ppList = list;
    return count;
}
