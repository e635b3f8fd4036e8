/*
 * Loads an iSCSI configuration in stages: targets, LUNs and mappings as the query flags ask, then
 * the relations between them, then the filter. The first stage to fail stops the later ones, and
 * what was loaded is freed. On success the caller holds the records and releases them with
 * KESTISCSIConfFree.
 */
#include <syslog.h>

#include "iscsi_internal.h"
#include "kest/err.h"

int KESTISCSIConfGet(const ISCSI_CONF_QUERY *pQuery, ISCSI_CONF *pConf)
{
    if (pQuery == nullptr || pConf == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Earlier contents are overwritten, not freed. The counts must be zero before any loader runs,
    // since the cleanup on failure relies on them.
    iscsi::ListInit(&pConf->luns);
    iscsi::ListInit(&pConf->targets);
    iscsi::ListInit(&pConf->mappings);
    pConf->nLun = pConf->nTarget = pConf->nMapping = 0;
    bool ok = true;
    if ((pQuery->query & ISCSI_Q_TARGETS) && ISCSIConfTargetLoad(pQuery, pConf) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to load target configuration", KLIB_SRC, __LINE__);
        ok = false;
    }
    if (ok && (pQuery->query & ISCSI_Q_LUNS) && ISCSIConfLunLoad(pQuery, pConf) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to load lun configuration", KLIB_SRC, __LINE__);
        ok = false;
    }
    if (ok && (pQuery->query & ISCSI_Q_MAPPINGS) && ISCSIConfMappingLoad(pQuery, pConf) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to load mapping configuration", KLIB_SRC, __LINE__);
        ok = false;
    }
    if (ok && ISCSIConfMappingMake(pConf) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to make relation of ISCSI_TARGET", KLIB_SRC, __LINE__);
        ok = false;
    }
    // Comes last because it frees records according to the mapping pointers, which must be settled
    // by then.
    if (ok && ISCSIConfFilter(pQuery, pConf) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to filter ISCSI_TARGET", KLIB_SRC, __LINE__);
        ok = false;
    }
    if (!ok) {
        KESTISCSIConfFree(pConf);
        return -1;
    }
    return 0;
}
