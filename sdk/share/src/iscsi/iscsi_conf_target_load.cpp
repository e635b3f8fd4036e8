/*
 * Loads the target sections that match a query into the target list of a configuration. The public
 * loader checks its arguments and takes the target file's lock, while LoadTargetsFrom reads a
 * given path without locking. LoadFile passes each section's pairs to the callback, which filters
 * them, builds a structure and appends it.
 */
#include <syslog.h>

#include "iscsi_internal.h"
#include "kestshare/iscsi_load.h"
#include "kest/err.h"

namespace {

bool TargetMatches(const ISCSI_CONF_QUERY &q, const KLIBSZHASH *h)
{
    const uint32_t w = q.query;
    // Only the exact value skips targets whose bkp_obj is 1; a query with other bits takes them
    // too if they pass its filters.
    if (w == ISCSI_Q_ALL)
        return iscsi::ToInt32(KLIBCSzHashGetValue(h, "bkp_obj")) != 1;
    // A single id wins over the list. A list bit with a null or empty list filters nothing.
    if (w & ISCSI_Q_TID) {
        if (!iscsi::NumberEquals(h, "tid", q.tid))
            return false;
    } else if ((w & ISCSI_Q_TID_LIST) && q.pTids != nullptr && q.nTids > 0) {
        const char *tid = KLIBCSzHashGetValue(h, "tid");
        // Being listed is not enough: the name and IQN filters below still apply. With ids 1 and 2
        // listed and a name given, target 2 is dropped if its name differs.
        if (tid == nullptr || !iscsi::InList(iscsi::ToInt32(tid), q.pTids, q.nTids))
            return false;
    }
    if ((w & ISCSI_Q_TARGET_NAME) && !iscsi::KeyEquals(h, "name", q.szTargetName))
        return false;
    return !(w & ISCSI_Q_IQN) || iscsi::KeyEquals(h, "iqn", q.szIqn);
}

} // namespace

namespace iscsi {

int LoadTargetsFrom(const char *szPath, const ISCSI_CONF_QUERY &query, ISCSI_CONF *pConf)
{
    const iscsi::LoadTexts texts = {"%s:%d Failed to enum targets' sections, errno=0X%X",
                                    "%s:%d Failed to alloc pshHash for %s, errno=0X%X"};
    return iscsi::LoadFile(KLIB_SRC, szPath, texts, &pConf->targets, &pConf->nTarget,
                           offsetof(ISCSI_TARGET, link), [&](const KLIBSZHASH *h) {
                               if (!TargetMatches(query, h))
                                   return 0;
                               ISCSI_TARGET *t = nullptr;
                               if (ISCSITargetStructCreate(h, &t) != 0) {
                                   syslog(LOG_ERR, "%s:%d Failed to create target structure, tid:%d", KLIB_SRC,
                                          __LINE__, iscsi::ToInt32(KLIBCSzHashGetValue(h, "tid")));
                                   return -1;
                               }
                               // The list owns the structure from here on, so a later failure in
                               // the file frees it with the rest.
                               iscsi::ListAppend(&pConf->targets, &t->link);
                               ++pConf->nTarget;
                               return 1;
                           });
}

} // namespace iscsi

int ISCSIConfTargetLoad(const ISCSI_CONF_QUERY *pQuery, ISCSI_CONF *pConf)
{
    if (pQuery == nullptr || pConf == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    iscsi::Lock lock(iscsi::kTargetFile.lockId);
    if (!iscsi::TakeLock(KLIB_SRC, iscsi::kTargetFile, &lock))
        return -1;
    return iscsi::LoadTargetsFrom(ISCSI_TARGET_CONF, *pQuery, pConf);
}
