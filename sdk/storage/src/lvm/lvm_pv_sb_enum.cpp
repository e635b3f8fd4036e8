/*
 * Lists the physical volumes pvs reports, one record per line that parses, and returns their
 * number. Zero is a success and gives a null list. Nodes are pushed at the head, so the list runs
 * in reverse order of the output. The caller's pointer is written only on success.
 */
#include <cstdlib>
#include <string>
#include <syslog.h>

#include "kest/err.h"
#include "kest/lvm.h"
#include "lvm_internal.h"

int KESTLVMPVSbEnum(LVM_PV_SB_LIST **ppList)
{
    if (ppList == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    klvm::Argv argv = {"/sbin/pvs", "--noheading", "-o", "pv_name,vg_name,vg_uuid,pv_count", "--separator", "|"};
    std::string out;
    if (uint32_t code = klvm::ListingRun(argv, &out); code != 0) {
        syslog(LOG_ERR, "%s:%d Failed to do '%s'", KLIB_SRC, __LINE__, klvm::CommandText(argv).c_str());
        KLIB_ERR(code);
        return -1;
    }
    LVM_PV_SB_LIST *list = nullptr;
    int count = 0;
    int result = 0;
    klvm::LinesEach(out, [&](std::string_view line) {
        // After a failure the remaining lines are passed over, so its error record is kept.
        if (result != 0)
            return;
        auto *pPv = static_cast<LVM_PV_SB *>(calloc(1, sizeof(LVM_PV_SB)));
        if (pPv == nullptr) {
            syslog(LOG_ERR, "%s:%d Failed to calloc, errno=%m", KLIB_SRC, __LINE__);
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            result = -1;
            return;
        }
        // The parser takes a writable, NUL-terminated line, so it gets a copy and not the view
        // into out.
        std::string text(line);
        // A line that does not parse names no PV.
        if (KESTLVMPVParseLine(text.data(), pPv) != 0) {
            free(pPv);
            return;
        }
        if (KESTLVMPVSbListPush(&list, pPv) == nullptr) {
            // A failed push has not taken the record, so it is still ours to free.
            free(pPv);
            result = -1;
            return;
        }
        ++count;
    });
    if (result != 0) {
        KESTLVMPVSbListFree(list);
        return -1;
    }
    *ppList = list;
    return count;
}
