#include <cstring>
#include <string>
#include <syslog.h>

#include "kest/err.h"
#include "kest/lvm.h"
#include "keststorage/lvm_text.h"

int KESTLVMVGSbLVFill(char *szLine, int cchLine, LVM_VG_SB *pSb)
{
    if (szLine == nullptr || pSb == nullptr || cchLine <= 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::string_view line(szLine, strnlen(szLine, size_t(cchLine)));
    line = line.substr(0, line.find('\n'));
    if (!kstor::LvmVgLineParse(line, pSb)) {
        syslog(LOG_ERR, "%s:%d Failed to get lv_name lv_uuid from '%s'", KLIB_SRC, __LINE__,
               std::string(line).c_str());
        KLIB_ERR(ERR_BAD_FORMAT);
        return -1;
    }
    // A group whose PVs or volumes cannot be read is still listed: the
    // caller judges the PV list.
    (void)KESTLVMVGSbEnumPV(pSb->path, &pSb->pvs);
    LVM_LV_INFO *lvs = nullptr;
    if (KESTLVMVGSbEnumLV(pSb->path, &lvs) == 0) {
        KESTLVMLVInfoListFree(pSb->lvs);
        pSb->lvs = lvs;
    }
    return 0;
}
