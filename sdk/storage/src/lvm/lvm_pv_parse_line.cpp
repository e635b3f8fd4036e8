/*
 * Parses one line into a PV record through LvmPvLineParse. A malformed line records ERR_BAD_FORMAT
 * without logging; null arguments are logged.
 */
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/lvm.h"
#include "keststorage/lvm_text.h"

int KESTLVMPVParseLine(char *szLine, LVM_PV_SB *pPv)
{
    if (szLine == nullptr || pPv == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (!kstor::LvmPvLineParse(szLine, pPv)) {
        KLIB_ERR(ERR_BAD_FORMAT);
        return -1;
    }
    return 0;
}
