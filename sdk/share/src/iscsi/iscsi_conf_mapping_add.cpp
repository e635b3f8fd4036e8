#include <cstdio>
#include <syslog.h>

#include "iscsi_internal.h"
#include "kest/err.h"

int KESTISCSIConfMappingAdd(int tid, int lid, int lun)
{
    if (tid < 1 || tid > ISCSI_TID_MAX || lid < 1 || lid > ISCSI_LID_MAX || lun < 0 || lun > ISCSI_LUN_NUMBER_MAX) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char section[288];
    snprintf(section, sizeof section, "iSCSI_MAP_T%d_L%d", tid, lid);
    return iscsi::PutSection(KLIB_SRC, iscsi::kMappingFile, section, [&](KLIBSZHASH **pp) {
        char t[16], l[16], n[16];
        snprintf(t, sizeof t, "%d", tid);
        snprintf(l, sizeof l, "%d", lid);
        snprintf(n, sizeof n, "%d", lun);
        return KLIBCSzHashSetValue(pp, "tid", t) >= 0 && KLIBCSzHashSetValue(pp, "lid", l) >= 0 &&
               KLIBCSzHashSetValue(pp, "lun", n) >= 0;
    });
}
