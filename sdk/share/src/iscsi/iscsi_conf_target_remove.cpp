#include <cstdio>
#include <syslog.h>

#include "iscsi_internal.h"
#include "kest/err.h"

int KESTISCSIConfTargetRemove(const int *pTid)
{
    if (pTid == nullptr || *pTid < 1 || *pTid > ISCSI_TID_MAX) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char section[288];
    snprintf(section, sizeof section, "iSCSI_T%d", *pTid);
    // The target's lock is given back before the ACL remover takes its own.
    if (iscsi::DropSection(KLIB_SRC, iscsi::kTargetFile, section) != 0)
        return -1;
    return ISCSIConfTargetAclsRemove(*pTid) == 0 ? 0 : -1;
}
