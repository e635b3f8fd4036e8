/*
 * Writes the ifcfg files of a bond and its members. The bond's file starts from existing settings,
 * gets its own keys and loses the member keys, and then each member's file is pointed at the bond.
 * BondWritable guards the public entry, and the file work runs inside RecordedChange on the
 * directory it hands over.
 */
#include <unistd.h>

#include <cstring>

#include "bond_internal.h"
#include "kest/err.h"
#include "kest/file.h"
#include "net_internal.h"

// BONDING_OPTS by mode, with the quote characters the stored value carries.
static const char *const kBondOpts[] = {
    nullptr,
    "\"mode=4 use_carrier=0 miimon=100 updelay=100 lacp_rate=fast\"",
    "\"mode=balance-alb use_carrier=0 miimon=100 updelay=100\"",
    "\"mode=active-backup use_carrier=0 miimon=100 updelay=100 primary=eth0\"",
};

// Needs a mode of 1 to 3, which indexes kBondOpts, and at least one member, whose name is used as
// the second choice of source.
int kbond::ConfWriteFiles(const char *szDir, const KESTLINKAGGR *pAggr)
{
    KLIBSZHASH *pSet = KLIBCSzHashAlloc(1024), *pDel = KLIBCSzHashAlloc(1024);
    char bond[kPathSize], source[kPathSize] = "";
    IfcfgPathIn(szDir, pAggr->szName, bond);
    int rc = -1;
    // The bond starts from the settings as the change found them: the bond's
    // own file where there is one (a change, or a creation made again before
    // the kernel showed the bond), else its first member's.
    bool found = false;
    for (const char *name : {pAggr->szName, pAggr->szSlave[0]}) {
        IfcfgPathIn(szDir, name, source);
        // Stops at the first file that exists, leaving its path in source. If neither does, found
        // stays false and nothing is copied.
        if ((found = access(source, F_OK) == 0)) break;
    }
    // A copy is needed only when the source is the member's file. For a new bond0 over eth0, ifcfg
    // eth0 is copied to the bond; when the bond's own file exists, it is edited in place.
    uint32_t e = pSet == nullptr || pDel == nullptr          ? ERR_OUT_OF_MEMORY
                 : found && std::strcmp(source, bond) != 0 ? CopyFile(source, bond)
                                                           : 0;
    // The chain below stops at the first failure, leaving rc at -1. MASTER and SLAVE are deleted
    // because a file copied from a member may carry them.
    if (e != 0) {
        KLIB_ERR(e);
    } else if (LinkAggrBootProtoCopy(bond, &pSet) == 0 && KLIBCSzHashSetValue(&pSet, "DEVICE", pAggr->szName) >= 0 &&
               KLIBCSzHashSetValue(&pSet, "ONBOOT", "yes") >= 0 && KLIBCSzHashSetValue(&pSet, "USERCTL", "no") >= 0 &&
               KLIBCSzHashSetValue(&pSet, "BONDING_OPTS", kBondOpts[pAggr->mode]) >= 0 &&
               KLIBCSzHashSetValue(&pDel, "MASTER", "") >= 0 && KLIBCSzHashSetValue(&pDel, "SLAVE", "") >= 0 &&
               KLIBCFileSetKeys(bond, pSet, pDel, "%s=%s\n") >= 0) {
        rc = 0;
        // Members come after the bond: joining strips the address keys from the first member's
        // file, which may be where the bond just got them.
        for (int i = 0; i < pAggr->cSlave && rc == 0; ++i)
            rc = SetSlaveFile(szDir, pAggr->szSlave[i], 1, pAggr->szName);
    }
    KLIBCSzHashFree(pSet);
    KLIBCSzHashFree(pDel);
    return rc;
}

bool kbond::BondWritable(const KESTLINKAGGR *pAggr)
{
    // At least two members are required, and the upper limit keeps the loops within szSlave.
    if (pAggr == nullptr || !knet::IfNameValid(pAggr->szName) || pAggr->mode < 1 || pAggr->mode > 3 ||
        pAggr->cSlave < 2 || pAggr->cSlave > KNET_BOND_MAX_SLAVE)
        return false;
    for (int i = 0; i < pAggr->cSlave; ++i) {
        // The validity check runs first because it proves the name ends within 16 bytes, which
        // string_view relies on to find its length.
        if (!knet::IfNameValid(pAggr->szSlave[i]) ||
            std::string_view(pAggr->szSlave[i]) == std::string_view(pAggr->szName))
            return false;
        // Looking back at earlier members compares each pair once.
        for (int j = 0; j < i; ++j)
            if (std::string_view(pAggr->szSlave[i]) == std::string_view(pAggr->szSlave[j])) return false;
    }
    return true;
}

int LinkAggrConfWrite(const KESTLINKAGGR *pAggr)
{
    if (!kbond::BondWritable(pAggr)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    kbond::Names names;
    kbond::NamesAddBond(&names, pAggr);
    return kbond::RecordedChange(
        names, [](const char *szDir, const void *pCtx) {
            return kbond::ConfWriteFiles(szDir, static_cast<const KESTLINKAGGR *>(pCtx));
        },
        pAggr);
}
