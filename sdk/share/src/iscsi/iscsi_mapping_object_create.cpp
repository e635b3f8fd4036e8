/*
 * Builds a mapping structure from the pairs of one section, after checking that all three keys are
 * there. The caller owns the result.
 */
#include <cstdlib>
#include <syslog.h>

#include "iscsi_internal.h"
#include "kest/err.h"

int ISCSIMappingObjectCreate(const KLIBSZHASH *pHash, ISCSI_MAPPING **ppMapping)
{
    if (pHash == nullptr || ppMapping == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    for (const char *key : {"tid", "lid", "lun"}) {
        if (KLIBCSzHashGetValue(pHash, key) == nullptr) {
            KLIB_ERR(ERR_NOT_FOUND);
            syslog(LOG_ERR, "%s:%d Failed to get %s in %s, errno=0X%X", KLIB_SRC, __LINE__, key, ISCSI_MAPPING_CONF,
                   KLIBCErrGet());
            return -1;
        }
    }
    // Zeroed memory leaves the target and LUN pointers null until ISCSIConfMappingMake fills them
    // in.
    auto *m = static_cast<ISCSI_MAPPING *>(calloc(1, sizeof(ISCSI_MAPPING)));
    if (m == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        syslog(LOG_ERR, "%s:%d Failed to calloc, errno=%m", KLIB_SRC, __LINE__);
        return -1;
    }
    m->lun = iscsi::ToInt32(KLIBCSzHashGetValue(pHash, "lun"));
    m->lid = iscsi::ToInt32(KLIBCSzHashGetValue(pHash, "lid"));
    m->tid = iscsi::ToInt32(KLIBCSzHashGetValue(pHash, "tid"));
    // The link is made ready here, so the loader can append the mapping to its list straight away.
    iscsi::ListInit(&m->link);
    *ppMapping = m;
    return 0;
}
