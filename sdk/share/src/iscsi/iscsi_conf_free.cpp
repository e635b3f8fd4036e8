/*
 * Frees the three record lists of an iSCSI configuration and zeroes their counts, so a second call
 * finds nothing to free.
 */
#include <syslog.h>

#include "iscsi_internal.h"
#include "kest/err.h"

int KESTISCSIConfFree(ISCSI_CONF *pConf)
{
    if (pConf == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // A zero count skips the walk, so each counter has to match its list.
    if (pConf->nLun != 0) {
        iscsi::ListFree(&pConf->luns, offsetof(ISCSI_LUN, link));
        pConf->nLun = 0;
    }
    if (pConf->nTarget != 0) {
        iscsi::ListFree(&pConf->targets, offsetof(ISCSI_TARGET, link));
        pConf->nTarget = 0;
    }
    if (pConf->nMapping != 0) {
        iscsi::ListFree(&pConf->mappings, offsetof(ISCSI_MAPPING, link));
        pConf->nMapping = 0;
    }
    return 0;
}
