/*
 * Takes down a volume group, then the labels of the listed physical volumes, then calls
 * KESTLVMRemoveDev for the group path.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/lvm.h"
#include "keststorage/lvm_text.h"

int KESTLVMRemove(const char *szVgPath, const KLIBSZLIST *pPvs)
{
    bool ok = szVgPath != nullptr && kstor::LvmVgPathOk(szVgPath);
    // The whole list is checked before anything is removed, so one bad device name leaves the
    // group untouched. A null list is allowed.
    for (int i = 0; ok && pPvs != nullptr && i < pPvs->nItem; ++i)
        ok = kstor::LvmDevPathOk(KLIBCSzListGet(pPvs, i));
    if (!ok) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // pvremove -ff on a live group would destroy its label: stop here.
    if (KESTLVMVGRemove(szVgPath) != 0) {
        syslog(LOG_ERR, "%s:%d failed to remove VG %s", KLIB_SRC, __LINE__, szVgPath);
        return -1;
    }
    // The group is already gone, so a PV that fails is logged by KESTLVMPVRemove and the rest
    // still get their turn.
    for (int i = 0; pPvs != nullptr && i < pPvs->nItem; ++i)
        (void)KESTLVMPVRemove(KLIBCSzListGet(pPvs, i));
    KESTLVMRemoveDev(szVgPath);
    return 0;
}
