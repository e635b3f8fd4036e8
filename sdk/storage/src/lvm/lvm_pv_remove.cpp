/*
 * Wipes the LVM label from a device with pvremove, after checking the device path.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/lvm.h"
#include "keststorage/lvm_text.h"
#include "lvm_internal.h"

int KESTLVMPVRemove(const char *szPvDevice)
{
    if (szPvDevice == nullptr || !kstor::LvmDevPathOk(szPvDevice)) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // -ff with -y removes the label unasked, even from a PV still in a group, so the group must be
    // removed first.
    if (klvm::RemovalRun({"/sbin/pvremove", "-ff", "-y", szPvDevice}) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to pvremove '%s'", KLIB_SRC, __LINE__, szPvDevice);
        KLIB_ERR(ERR_CHILD_FAILED);
        return -1;
    }
    return 0;
}
