/*
 * Removes the section of one LUN id, such as iSCSI_L3 for 3, from the LUN file, and counts a
 * missing file as success.
 */
#include <cstdio>
#include <syslog.h>

#include "iscsi_internal.h"
#include "kest/err.h"

int KESTISCSIConfLunRemove(const int *pLid)
{
    if (pLid == nullptr || *pLid < 1 || *pLid > ISCSI_LID_MAX) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char section[288];
    snprintf(section, sizeof section, "iSCSI_L%d", *pLid);
    return iscsi::DropSection(KLIB_SRC, iscsi::kLunFile, section);
}
