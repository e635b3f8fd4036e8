/*
 * Joins the three lists of a configuration by pointing each mapping at its target and LUN. It
 * works on what the lists hold at the time, so targets, LUNs and mappings must be loaded first.
 * The pointers are borrowed from those lists and must not outlive their records.
 */
#include <new>
#include <syslog.h>
#include <unordered_map>

#include "iscsi_internal.h"
#include "kest/err.h"

namespace {

// The first record of each id, in list order.
template <typename T, typename Id>
std::unordered_map<int32_t, T *> FirstById(ISCSI_LIST *pHead, Id id)
{
    std::unordered_map<int32_t, T *> first;
    for (ISCSI_LIST *p = pHead->next; p != pHead; p = p->next)
        first.emplace(id(ISCSI_ENTRY(p, T)), ISCSI_ENTRY(p, T));
    return first;
}

} // namespace

int ISCSIConfMappingMake(ISCSI_CONF *pConf)
{
    if (pConf == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        auto targets = FirstById<ISCSI_TARGET>(&pConf->targets, [](const ISCSI_TARGET *t) { return t->tid; });
        auto luns = FirstById<ISCSI_LUN>(&pConf->luns, [](const ISCSI_LUN *l) { return l->lid; });
        for (ISCSI_LIST *p = pConf->mappings.next; p != &pConf->mappings; p = p->next) {
            ISCSI_MAPPING *m = ISCSI_ENTRY(p, ISCSI_MAPPING);
            // An id without a record is no error: the pointer becomes null, and users of the
            // mapping must expect that.
            auto t = targets.find(m->tid);
            auto l = luns.find(m->lid);
            m->pTarget = t != targets.end() ? t->second : nullptr;
            m->pLun = l != luns.end() ? l->second : nullptr;
        }
    } catch (const std::bad_alloc &) {
        // Both maps are built before the first mapping is changed, so running out of memory leaves
        // the mappings as they were.
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    return 0;
}
