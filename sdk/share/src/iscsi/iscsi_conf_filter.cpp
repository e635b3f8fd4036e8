/*
 * Trims a loaded iSCSI configuration to what its mappings use when the query asks for mapped
 * records only, and otherwise leaves it alone. The pLun and pTarget pointers of the mappings must
 * be set beforehand, because use is found by comparing record addresses.
 */
#include <cstdlib>
#include <syslog.h>

#include "iscsi_internal.h"
#include "kest/err.h"

namespace {

bool Referenced(const ISCSI_CONF &conf, const void *pRecord)
{
    for (const ISCSI_LIST *p = conf.mappings.next; p != &conf.mappings; p = p->next) {
        const ISCSI_MAPPING *m = ISCSI_ENTRY(p, const ISCSI_MAPPING);
        if (m->pLun == pRecord || m->pTarget == pRecord)
            return true;
    }
    return false;
}

// Removes and frees the records that keep() refuses; their number.
template <typename T, typename Keep>
int32_t Sweep(ISCSI_LIST *pHead, Keep keep)
{
    int32_t removed = 0;
    for (ISCSI_LIST *p = pHead->next; p != pHead;) {
        // Taken first, because the link lies inside the record that may be freed below.
        ISCSI_LIST *next = p->next;
        T *rec = ISCSI_ENTRY(p, T);
        if (!keep(rec)) {
            iscsi::ListUnlink(p);
            free(rec);
            ++removed;
        }
        p = next;
    }
    return removed;
}

} // namespace

int ISCSIConfFilter(const ISCSI_CONF_QUERY *pQuery, ISCSI_CONF *pConf)
{
    if (pQuery == nullptr || pConf == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (!(pQuery->query & ISCSI_Q_MAPPED_ONLY))
        return 0;
    // Only records that no mapping points to are freed here, so the remaining mappings keep no
    // dangling pointers. Each sweep returns its removals, which keeps the counter equal to the
    // list length.
    pConf->nLun -= Sweep<ISCSI_LUN>(&pConf->luns, [&](const ISCSI_LUN *l) { return Referenced(*pConf, l); });
    pConf->nTarget -=
        Sweep<ISCSI_TARGET>(&pConf->targets, [&](const ISCSI_TARGET *t) { return Referenced(*pConf, t); });
    pConf->nMapping -= Sweep<ISCSI_MAPPING>(
        &pConf->mappings, [](const ISCSI_MAPPING *m) { return m->pLun != nullptr && m->pTarget != nullptr; });
    return 0;
}
