#include <cstdio>
#include <cstring>
#include <syslog.h>

#include "iscsi_internal.h"
#include "kest/err.h"

int KESTISCSIConfAclAdd(int tid, const char *szInitiator, int authority)
{
    if (tid < 1 || tid > ISCSI_TID_MAX || authority < 0 || authority > ISCSI_AUTHORITY_MAX ||
        !iscsi::InitiatorOk(szInitiator) || strlen(szInitiator) > 255) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char section[288];
    snprintf(section, sizeof section, "iSCSI_ACL_T%d_%s", tid, szInitiator);
    return iscsi::PutSection(KLIB_SRC, iscsi::kAclFile, section, [&](KLIBSZHASH **pp) {
        char value[16];
        snprintf(value, sizeof value, "%d", authority);
        return KLIBCSzHashSetValue(pp, "authority", value) >= 0;
    });
}
