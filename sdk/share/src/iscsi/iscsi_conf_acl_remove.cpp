/*
 * Drops the section of one initiator on one target from the iSCSI ACL file, under the same limits
 * on target number and initiator that adding applies.
 */
#include <cstdio>
#include <cstring>
#include <syslog.h>

#include "iscsi_internal.h"
#include "kest/err.h"

int KESTISCSIConfAclRemove(int tid, const char *szInitiator)
{
    if (tid < 1 || tid > ISCSI_TID_MAX || !iscsi::InitiatorOk(szInitiator) || strlen(szInitiator) > 255) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char section[288];
    snprintf(section, sizeof section, "iSCSI_ACL_T%d_%s", tid, szInitiator);
    return iscsi::DropSection(KLIB_SRC, iscsi::kAclFile, section);
}
