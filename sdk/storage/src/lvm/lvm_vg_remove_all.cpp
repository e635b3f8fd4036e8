#include <cstring>
#include <set>
#include <string>
#include <syslog.h>

#include "kest/err.h"
#include "kest/external.h"
#include "kest/lvm.h"

// A PV this call may sweep: one of the caller's devices, on an internal,
// eSATA, expansion-unit or USB disk.
static bool VgRemoveAllQualifies(const KLIBSZLIST *pDevices, const char *szPv)
{
    if (szPv[0] == '\0' || KLIBCSzListFind(pDevices, szPv) < 0)
        return false;
    DISK_PORT_TYPE type = KESTExternalDiskPortCheck(szPv);
    return type >= DISK_PORT_TYPE_INTERNAL && type <= DISK_PORT_TYPE_USB;
}

int KESTLVMVGRemoveAll(const KLIBSZLIST *pDevices)
{
    if (pDevices == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Each device once: a PV that will not go ends the sweep instead of
    // looping for ever.
    std::set<std::string> tried;
    for (;;) {
        LVM_PV_SB_LIST *list = nullptr;
        if (KESTLVMPvscan() != 0 || KESTLVMPVSbEnum(&list) < 0)
            return -1;
        int qualifying = 0;
        int removed = 0;
        for (LVM_PV_SB_LIST *pNode = list; pNode != nullptr; pNode = pNode->next) {
            const LVM_PV_SB *pPv = pNode->pPv;
            if (!VgRemoveAllQualifies(pDevices, pPv->pvName))
                continue;
            ++qualifying;
            if (!tried.insert(pPv->pvName).second)
                continue;
            // The devices belonged to the array just stopped: the PV goes
            // even when its stale group would not.
            if (strncmp(pPv->vgPath, "/dev/vg", 7) == 0)
                (void)KESTLVMRemove(pPv->vgPath, nullptr);
            if (KESTLVMPVRemove(pPv->pvName) == 0)
                ++removed;
        }
        KESTLVMPVSbListFree(list);
        if (removed == 0) {
            if (qualifying > 0) {
                KLIB_ERR(ERR_REMOVE_FAILED);
                return -1;
            }
            return 0;
        }
    }
}
