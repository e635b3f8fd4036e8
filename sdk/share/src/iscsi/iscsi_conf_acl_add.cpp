/*
 * Writes one iSCSI access entry, the authority of an initiator on a target, as a section of the
 * ACL file. The public call gives PutSection a callback that fills in the pairs, while
 * iscsi::AclSection hands the same name and pairs to its caller without writing. Both apply AclOk
 * first, so they accept the same entries.
 */
#include <cstdio>
#include <cstring>
#include <syslog.h>

#include "iscsi_internal.h"
#include "kest/err.h"
#include "kestshare/iscsi_sections.h"

namespace {

bool AclOk(int tid, const char *szInitiator, int authority)
{
    // InitiatorOk refuses null, so it must come before strlen.
    return tid >= 1 && tid <= ISCSI_TID_MAX && authority >= 0 && authority <= ISCSI_AUTHORITY_MAX &&
           iscsi::InitiatorOk(szInitiator) && strlen(szInitiator) <= 255;
}

void SectionName(int tid, const char *szInitiator, char *szSection)
{
    // Target 3 and "iqn.a:b" give "iSCSI_ACL_T3_iqn.a:b"; removal builds the same name to find the
    // section.
    snprintf(szSection, iscsi::kSectionName, "iSCSI_ACL_T%d_%s", tid, szInitiator);
}

bool Pairs(int authority, KLIBSZHASH **pp)
{
    char value[16];
    snprintf(value, sizeof value, "%d", authority);
    return KLIBCSzHashSetValue(pp, "authority", value) >= 0;
}

} // namespace

int KESTISCSIConfAclAdd(int tid, const char *szInitiator, int authority)
{
    if (!AclOk(tid, szInitiator, authority)) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char section[iscsi::kSectionName];
    SectionName(tid, szInitiator, section);
    return iscsi::PutSection(KLIB_SRC, iscsi::kAclFile, section,
                             [&](KLIBSZHASH **pp) { return Pairs(authority, pp); });
}

// Returns 0 for a refused entry with nothing touched, 1 when filled, -1 when the pair cannot be
// stored. szSection needs iscsi::kSectionName bytes.
int iscsi::AclSection(int tid, const char *szInitiator, int authority, char *szSection, KLIBSZHASH **ppHash)
{
    if (!AclOk(tid, szInitiator, authority))
        return 0;
    SectionName(tid, szInitiator, szSection);
    KLIBCSzHashClear(*ppHash);
    return Pairs(authority, ppHash) ? 1 : -1;
}
