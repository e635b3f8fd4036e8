/*
 * Loads the mapping sections that match a query into the mapping list of a configuration. The
 * public loader checks its arguments and holds the mapping file's lock while LoadMappingsFrom
 * reads; the latter takes no lock itself. LoadFile drives the reading and calls back once for each
 * section it reaches.
 */
#include <syslog.h>

#include "iscsi_internal.h"
#include "kestshare/iscsi_load.h"
#include "kest/err.h"

namespace {

bool MappingMatches(const ISCSI_CONF_QUERY &q, const KLIBSZHASH *h)
{
    const uint32_t w = q.query;
    // The filters add up: a section must pass each one whose bit is set, and a query with none of
    // the three bits takes every mapping.
    if ((w & ISCSI_Q_TID) && !iscsi::NumberEquals(h, "tid", q.tid))
        return false;
    if ((w & ISCSI_Q_LID) && !iscsi::NumberEquals(h, "lid", q.lid))
        return false;
    return !(w & ISCSI_Q_LUN) || iscsi::NumberEquals(h, "lun", q.lun);
}

} // namespace

namespace iscsi {

int LoadMappingsFrom(const char *szPath, const ISCSI_CONF_QUERY &query, ISCSI_CONF *pConf)
{
    const iscsi::LoadTexts texts = {"%s:%d Failed to enum targets' sections, errno=0X%X",
                                    "%s:%d Failed to alloc for %s, errno=0X%X"};
    // The mapping list head must be initialised before this call, since a failure frees the list
    // through it.
    return iscsi::LoadFile(KLIB_SRC, szPath, texts, &pConf->mappings, &pConf->nMapping,
                           offsetof(ISCSI_MAPPING, link), [&](const KLIBSZHASH *h) {
                               if (!MappingMatches(query, h))
                                   return 0;
                               ISCSI_MAPPING *m = nullptr;
                               // The -1 ends the load, and LoadFile then drops the mappings
                               // gathered so far.
                               if (ISCSIMappingObjectCreate(h, &m) != 0)
                                   return -1;
                               iscsi::ListAppend(&pConf->mappings, &m->link);
                               ++pConf->nMapping;
                               return 1;
                           });
}

} // namespace iscsi

int ISCSIConfMappingLoad(const ISCSI_CONF_QUERY *pQuery, ISCSI_CONF *pConf)
{
    if (pQuery == nullptr || pConf == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    iscsi::Lock lock(iscsi::kMappingFile.lockId);
    if (!iscsi::TakeLock(KLIB_SRC, iscsi::kMappingFile, &lock))
        return -1;
    return iscsi::LoadMappingsFrom(ISCSI_MAPPING_CONF, *pQuery, pConf);
}
