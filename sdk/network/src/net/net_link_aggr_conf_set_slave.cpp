/*
 * Rewrites one interface's ifcfg file so that it joins or leaves a bond. Two hashes are built, one
 * of keys to set and one of keys to delete, and applied to the file in a single KLIBCFileSetKeys
 * call. The public call wraps this in RecordedChange; the bond write and delete code call
 * SetSlaveFile directly from inside their own change.
 */
#include "bond_internal.h"
#include "kest/err.h"
#include "kest/file.h"
#include "net_internal.h"

namespace {

// Owns both hashes, so each return path of SetSlaveFile frees them.
struct Lists {
    KLIBSZHASH *pSet = KLIBCSzHashAlloc(1024);
    KLIBSZHASH *pDel = KLIBCSzHashAlloc(1024);
    ~Lists()
    {
        KLIBCSzHashFree(pSet);
        KLIBCSzHashFree(pDel);
    }
};

}  // namespace

int kbond::SetSlaveFile(const char *szDir, const char *szSlave, int fJoin, const char *szBond)
{
    Lists l;
    if (l.pSet == nullptr || l.pDel == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    char path[kPathSize];
    IfcfgPathIn(szDir, szSlave, path);
    bool ok = KLIBCSzHashSetValue(&l.pSet, "DEVICE", szSlave) >= 0;
    // A member has no address of its own, so joining drops the address keys and sets BOOTPROTO to
    // none.
    if (fJoin) {
        for (auto [k, v] : {std::pair{"BOOTPROTO", "none"}, {"USERCTL", "no"}, {"MASTER", szBond}, {"SLAVE", "yes"}})
            ok = ok && KLIBCSzHashSetValue(&l.pSet, k, v) >= 0;
        for (const char *k : {"IPADDR", "NETMASK", "NETWORK", "BROADCAST"})
            ok = ok && KLIBCSzHashSetValue(&l.pDel, k, "") >= 0;
    } else {
        // The "none" from an earlier join is neither static nor dhcp, so leaving turns it into
        // dhcp; a static setting copied from the bond survives.
        ok = ok && LinkAggrBootProtoCopy(path, &l.pSet) == 0;
        for (const char *k : {"USERCTL", "BONDING_OPTS", "MASTER", "SLAVE"})
            ok = ok && KLIBCSzHashSetValue(&l.pDel, k, "") >= 0;
    }
    if (!ok) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    return KLIBCFileSetKeys(path, l.pSet, l.pDel, "%s=%s\n") < 0 ? -1 : 0;
}

// szBond is checked only for a join and may be null when leaving. An interface cannot join itself.
int KESTNetLinkAggrConfSetSlave(const char *szSlave, int fJoin, const char *szBond)
{
    // The names build ifcfg paths and lines.
    if (!knet::IfNameValid(szSlave) || (fJoin && (!knet::IfNameValid(szBond) || std::string_view(szBond) == szSlave))) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Carries the arguments through the context pointer, since a lambda passed as a plain function
    // cannot capture. It lives on this stack frame, so it is valid only until this call returns.
    struct Args {
        const char *szSlave;
        int fJoin;
        const char *szBond;
    } args{szSlave, fJoin, szBond};
    kbond::Names names;
    kbond::NamesAdd(&names, szSlave);
    return kbond::RecordedChange(
        names, [](const char *szDir, const void *pCtx) {
            const Args *a = static_cast<const Args *>(pCtx);
            return kbond::SetSlaveFile(szDir, a->szSlave, a->fJoin, a->szBond);
        },
        &args);
}
