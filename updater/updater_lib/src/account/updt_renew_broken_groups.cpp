#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "account/account_step.h"
#include "kest/bdb.h"
#include "kest/err.h"
#include "kest/group.h"
#include "kest/szlist.h"
#include "kest/unicode.h"
#include "kest/updt_account.h"
#include "step/step_log.h"

// A group on the placeholder gid gets a fresh one from the group database.
static void BrokenGroupRenewGid(const char *szName)
{
    KESTGROUP *pGroup = nullptr;
    int r = KESTGroupGet(szName, &pGroup);
    if (r == 0) {
        pGroup->gid = 0xFFFFFFFFu;
        r = KESTGroupSet(szName, pGroup);
    }
    KESTGroupFree(pGroup);
    if (r != 0) UPDT_STEP_ERR("Renew ( create) group[%s] gid failed.", szName);
}

// Every listed group's gid, read as KESTGroupGetGID reads it (the record of
// the upper-cased name, its gid set) but in one opening of the group
// database: KESTGroupGetGID opens it whole for each group. 0xFFFFFFFF for a
// group whose gid does not resolve. 0, or -1 logged.
static int BrokenGroupsGids(const KLIBSZLIST *pGroups, std::vector<uint32_t> *pGids)
{
    pGids->assign(size_t(pGroups->nItem), 0xFFFFFFFFu);
    return updtacct::WithGroupDb([&](KESTGROUPDB *db) {
        char szKey[128];
        std::string record;
        for (int i = 0; i < pGroups->nItem; ++i) {
            const int n = KLIBCUnicodeUTF8StrUpper(KLIBCSzListGet(pGroups, i), szKey, sizeof szKey);
            char *v = nullptr;
            size_t cb = 0;
            KESTGROUP *pGroup = nullptr;
            if (n >= 0 && size_t(n) < sizeof szKey && KLIBCBdbGet(db->pGRPName, szKey, size_t(n) + 1, &v, &cb) == 0) {
                record.assign(v, strnlen(v, cb));
                if (KESTGroupDBUnpack(record.c_str(), &pGroup) == 0) (*pGids)[size_t(i)] = pGroup->gid;
            }
            KLIBCBdbFree(v);
            KESTGroupFree(pGroup);
        }
    });
}

int UPDTRenewBrokenGroups(void)
{
    KLIBSZLIST *pGroups = KLIBCSzListAlloc(512);
    if (pGroups == nullptr) {
        UPDT_STEP_ERR("Out of memory.");
        return -1;
    }
    int ret = 0;
    if (KESTGroupEnum(&pGroups, KEST_USER_TYPE_LOCAL) < 0) {
        UPDT_STEP_ERR("fail to enumerate all group! kesterr=0x%04X", KLIBCErrGet());
        ret = -1;
    }
    std::vector<uint32_t> gids;
    if (ret == 0 && BrokenGroupsGids(pGroups, &gids) != 0) ret = -1;
    for (int i = 0; ret == 0 && i < pGroups->nItem; ++i) {
        const char *szName = KLIBCSzListGet(pGroups, i);
        const uint32_t gid = gids[size_t(i)];
        if (gid != 0xFFFFFFFFu) {
            if (gid == 102) BrokenGroupRenewGid(szName);
            continue;
        }
        UPDT_STEP_ERR("get uid/gid failed for %s.", szName);
        // Anchored on the name: "bob:x:102:" never takes "jimbob:x:102:".
        char szPattern[144];
        std::snprintf(szPattern, sizeof szPattern, "%s:x:%d:", szName, 102);
        int r = updtacct::RemoveLineStart("/etc/group", szPattern);
        if (r < 0) UPDT_STEP_ERR("Remove %s failed from %s", szName, "/etc/group");
        // Before the next group's database write, which would dump the stale
        // trees over the removal.
        if (r == 1 && updtacct::GroupDbRebuild(__LINE__) != 0) ret = -1;
    }
    KLIBCSzListFree(pGroups);
    return ret;
}
