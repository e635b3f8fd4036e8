/*
 * Checks a target, LUN and number triple and turns it into one section of the mapping file. It is
 * either written through PutSection or handed to the caller as a name and pairs, both built by the
 * same helpers.
 */
#include <cstdio>
#include <syslog.h>

#include "iscsi_internal.h"
#include "kest/err.h"
#include "kestshare/iscsi_sections.h"

namespace {

bool MappingOk(int tid, int lid, int lun)
{
    // The LUN number may be 0, while both ids start at 1.
    return tid >= 1 && tid <= ISCSI_TID_MAX && lid >= 1 && lid <= ISCSI_LID_MAX && lun >= 0 &&
           lun <= ISCSI_LUN_NUMBER_MAX;
}

void SectionName(int tid, int lid, char *szSection)
{
    // Target 2 and LUN 5 give iSCSI_MAP_T2_L5. The number is not in the name, so adding the same
    // pair with another number replaces its section.
    snprintf(szSection, iscsi::kSectionName, "iSCSI_MAP_T%d_L%d", tid, lid);
}

bool Pairs(int tid, int lid, int lun, KLIBSZHASH **pp)
{
    char t[16], l[16], n[16];
    snprintf(t, sizeof t, "%d", tid);
    snprintf(l, sizeof l, "%d", lid);
    snprintf(n, sizeof n, "%d", lun);
    return KLIBCSzHashSetValue(pp, "tid", t) >= 0 && KLIBCSzHashSetValue(pp, "lid", l) >= 0 &&
           KLIBCSzHashSetValue(pp, "lun", n) >= 0;
}

} // namespace

int KESTISCSIConfMappingAdd(int tid, int lid, int lun)
{
    if (!MappingOk(tid, lid, lun)) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char section[iscsi::kSectionName];
    SectionName(tid, lid, section);
    return iscsi::PutSection(KLIB_SRC, iscsi::kMappingFile, section,
                             [&](KLIBSZHASH **pp) { return Pairs(tid, lid, lun, pp); });
}

int iscsi::MappingSection(int tid, int lid, int lun, char *szSection, KLIBSZHASH **ppHash)
{
    if (!MappingOk(tid, lid, lun))
        return 0;
    SectionName(tid, lid, szSection);
    KLIBCSzHashClear(*ppHash);
    return Pairs(tid, lid, lun, ppHash) ? 1 : -1;
}
