/*
 * Takes a bond's configuration apart. The first member inherits the bond's file, then the members
 * are turned back into standalone interfaces and the bond's file is removed. ReleaseDropped does
 * the member step alone, for a bond that stays but loses members. The public call validates the
 * names and runs the work through RecordedChange.
 */
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "bond_internal.h"
#include "kest/err.h"
#include "net_internal.h"

int kbond::ConfDelFiles(const char *szDir, const KESTLINKAGGR *pAggr)
{
    char bond[kPathSize], first[kPathSize];
    IfcfgPathIn(szDir, pAggr->szName, bond);
    // The first member takes over the bond's address configuration. Without a
    // bond file there is none to take over, and the members still leave.
    struct stat st{};
    // Only ENOENT counts as missing; any other lstat error still leads to the copy attempt.
    bool missing = lstat(bond, &st) != 0 && errno == ENOENT;
    if (!missing && pAggr->cSlave > 0 && pAggr->szSlave[0][0] != '\0') {
        IfcfgPathIn(szDir, pAggr->szSlave[0], first);
        if (CopyFile(bond, first) != 0) {
            KLIB_ERR(ERR_CHILD_FAILED);
            return -1;
        }
    }
    // This has to follow the copy, which brings BONDING_OPTS into the first member's file; the
    // release strips it again.
    for (int i = 0; i < pAggr->cSlave && i < KNET_BOND_MAX_SLAVE; ++i)
        if (pAggr->szSlave[i][0] != '\0' && SetSlaveFile(szDir, pAggr->szSlave[i], 0, nullptr) != 0) return -1;
    // Deleting last keeps the source of the address settings until the members are done. An
    // already absent file is fine, so the removal can be repeated.
    if (unlink(bond) != 0 && errno != ENOENT) {
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}

int kbond::ReleaseDropped(const char *szDir, const KESTLINKAGGR *pCur, const KESTLINKAGGR *pReq)
{
    // With eth0, eth1, eth2 now and eth0, eth2 requested, only eth1 is released.
    for (int i = 0; i < pCur->cSlave && i < KNET_BOND_MAX_SLAVE; ++i) {
        if (pCur->szSlave[i][0] == '\0') continue;
        bool kept = false;
        for (int j = 0; j < pReq->cSlave && j < KNET_BOND_MAX_SLAVE && !kept; ++j)
            kept = std::strncmp(pCur->szSlave[i], pReq->szSlave[j], sizeof pReq->szSlave[j]) == 0;
        if (!kept && SetSlaveFile(szDir, pCur->szSlave[i], 0, nullptr) != 0) return -1;
    }
    return 0;
}

int KESTNetLinkAggrConfDel(const KESTLINKAGGR *pAggr)
{
    bool ok = pAggr != nullptr && knet::IfNameValid(pAggr->szName) && pAggr->cSlave >= 0 &&
              pAggr->cSlave <= KNET_BOND_MAX_SLAVE;
    // Empty member slots are tolerated, as ConfDelFiles skips them; other names must be valid
    // because they build paths.
    for (int i = 0; ok && i < pAggr->cSlave; ++i)
        ok = pAggr->szSlave[i][0] == '\0' || knet::IfNameValid(pAggr->szSlave[i]);
    if (!ok) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    kbond::Names names;
    kbond::NamesAddBond(&names, pAggr);
    return kbond::RecordedChange(
        names, [](const char *szDir, const void *pCtx) {
            return kbond::ConfDelFiles(szDir, static_cast<const KESTLINKAGGR *>(pCtx));
        },
        pAggr);
}
