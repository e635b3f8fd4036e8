/*
 * Reads a group's logical volumes from vgs into a chain of LVM_LV_INFO. It is all or nothing:
 * *ppLvs is set only when each line parsed, and the chain then belongs to the caller, who frees it
 * with KESTLVMLVInfoListFree.
 */
#include <cstdlib>
#include <string>
#include <syslog.h>

#include "kest/err.h"
#include "kest/lvm.h"
#include "keststorage/lvm_text.h"
#include "lvm_internal.h"

int KESTLVMVGSbEnumLV(const char *szVgPath, LVM_LV_INFO **ppLvs)
{
    if (szVgPath == nullptr || ppLvs == nullptr || !kstor::LvmDevPathOk(szVgPath)) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // The columns are read by position in LvmLvLineParse: name, uuid, size in bytes.
    klvm::Argv argv = {"/sbin/vgs", "--noheading", szVgPath, "-o", "lv_name,lv_uuid,lv_size",
                       "--units", "b", "--nosuffix", "--separator", "|"};
    std::string out;
    if (uint32_t code = klvm::ListingRun(argv, &out); code != 0) {
        syslog(LOG_ERR, "%s:%d Failed to do '%s'", KLIB_SRC, __LINE__, klvm::CommandText(argv).c_str());
        KLIB_ERR(code);
        return -1;
    }
    LVM_LV_INFO *chain = nullptr;
    int result = 0;
    klvm::LinesEach(out, [&](std::string_view line) {
        if (result != 0)
            return;
        std::string text(line);
        LVM_LV_INFO *pLV = KESTLVMLVInfoAlloc();
        if (pLV == nullptr) {
            syslog(LOG_ERR, "%s:%d Failed to alloc lv info for '%s'", KLIB_SRC, __LINE__, text.c_str());
            result = -1;
            return;
        }
        // Even one bad line fails the whole listing, unlike the group listing, which skips it.
        if (!kstor::LvmLvLineParse(line, szVgPath, pLV)) {
            syslog(LOG_ERR, "%s:%d Failed to get lv_name lv_uuid from '%s'", KLIB_SRC, __LINE__, text.c_str());
            KLIB_ERR(ERR_BAD_FORMAT);
            free(pLV);
            result = -1;
            return;
        }
        // From here the chain owns pLV, so a later failure frees it with the rest.
        KESTLVMLVInfoListPush(&chain, pLV);
    });
    if (result != 0) {
        KESTLVMLVInfoListFree(chain);
        return -1;
    }
    *ppLvs = chain;
    return 0;
}
