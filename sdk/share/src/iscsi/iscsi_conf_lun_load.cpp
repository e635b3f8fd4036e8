/*
 * Loads the LUN sections that match a query into the LUN list of a configuration. The public
 * loader checks its arguments and takes the file's lock, then LoadLunsFrom reads the path it is
 * given without locking. Each section is filtered on its raw pairs first, so no structure is
 * allocated for one that is skipped.
 */
#include <syslog.h>

#include "iscsi_internal.h"
#include "kestshare/iscsi_load.h"
#include "kest/err.h"

namespace {

bool LunMatches(const ISCSI_CONF_QUERY &q, const KLIBSZHASH *h)
{
    const uint32_t w = q.query;
    // An exact comparison: a query with a further or a missing bit goes through the filters below,
    // where bkp_obj plays no part.
    if (w == ISCSI_Q_ALL)
        return iscsi::ToInt32(KLIBCSzHashGetValue(h, "bkp_obj")) != 1;
    // A single id wins over a list when both bits are set.
    if (w & ISCSI_Q_LID) {
        if (!iscsi::NumberEquals(h, "lid", q.lid))
            return false;
    } else if ((w & ISCSI_Q_LID_LIST) && q.pLids != nullptr && q.nLids > 0) {
        const char *lid = KLIBCSzHashGetValue(h, "lid");
        // A listed LUN is taken whatever the path and name filters say.
        return lid != nullptr && iscsi::InList(iscsi::ToInt32(lid), q.pLids, q.nLids);
    }
    if ((w & ISCSI_Q_ROOTPATH) && !iscsi::KeyEquals(h, "rootpath", q.szRootPath))
        return false;
    // With no filter bit set this is true, so the section is taken.
    return !(w & ISCSI_Q_LUN_NAME) || iscsi::KeyEquals(h, "name", q.szLunName);
}

} // namespace

namespace iscsi {

int LoadLunsFrom(const char *szPath, const ISCSI_CONF_QUERY &query, ISCSI_CONF *pConf)
{
    const iscsi::LoadTexts texts = {"%s:%d Failed to enum luns' sections, errno=0X%X",
                                    "%s:%d Failed to alloc for %s, errno=0X%X"};
    return iscsi::LoadFile(KLIB_SRC, szPath, texts, &pConf->luns, &pConf->nLun, offsetof(ISCSI_LUN, link),
                           [&](const KLIBSZHASH *h) {
                               if (!LunMatches(query, h))
                                   return 0;
                               ISCSI_LUN *l = nullptr;
                               if (ISCSILunStructCreate(h, &l) != 0)
                                   return -1;
                               // List and count move together, because LoadFile returns the count
                               // as its result.
                               iscsi::ListAppend(&pConf->luns, &l->link);
                               ++pConf->nLun;
                               return 1;
                           });
}

} // namespace iscsi

int ISCSIConfLunLoad(const ISCSI_CONF_QUERY *pQuery, ISCSI_CONF *pConf)
{
    if (pQuery == nullptr || pConf == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    iscsi::Lock lock(iscsi::kLunFile.lockId);
    if (!iscsi::TakeLock(KLIB_SRC, iscsi::kLunFile, &lock))
        return -1;
    return iscsi::LoadLunsFrom(ISCSI_LUN_CONF, *pQuery, pConf);
}
