#include <syslog.h>

#include <string>
#include <string_view>

#include "account/account_step.h"
#include "kest/err.h"
#include "kest/szlist.h"
#include "kestcore/file_lines.h"
#include "kest/updt_account.h"
#include "kest/user.h"
#include "step/step_log.h"

// The old file-manager id becomes the new one in the user's list; a user
// without the old id is left alone, so a rerun changes nothing.
static void BrovixPrivMove(const char *szName)
{
    KLIBSZLIST *pList = KLIBUserPrivilegeGet(szName);
    if (pList == nullptr) return;
    const int at = KLIBCSzListFind(pList, "KEST.Brovix");
    if (at >= 0) {
        if (KLIBCSzListRemove(pList, at) == nullptr)
            UPDT_STEP_ERR("KLIBCSzListRemove failed!! err=[%d]", int(KLIBCErrGet()));
        if (KLIBCSzListFind(pList, "KEST.KWD.App.Brovix3.Instance") >= 0 ||
            KLIBCSzListPush(&pList, "KEST.KWD.App.Brovix3.Instance") >= 0) {
            if (KLIBUserPrivilegeSetOne(szName, pList) != 0)
                UPDT_STEP_ERR("KLIBUserPrivilegeSetOne failed!! err=[%d]", int(KLIBCErrGet()));
        } else {
            UPDT_STEP_ERR("KLIBCSzListPush failed!! err=[%d]", int(KLIBCErrGet()));
        }
    }
    KLIBCSzListFree(pList);
}

int RemoveBrovixPriv(void)
{
    int ret = 0;
    KLIBSZLIST *pNames = KLIBCSzListAlloc(512);
    kfile::LineReader in;
    if (pNames == nullptr) {
        UPDT_STEP_ERR("Out of memory.");
        ret = -1;
    } else if (!in.Open("/etc/kestappprivilege.conf")) {
        ret = -1;
    } else {
        std::string_view line;
        while (ret == 0 && in.Next(&line)) {
            if (line.empty() || line[0] == '#') continue;
            const std::string name(kfile::StripNewline(line.substr(0, line.find(':'))));
            if (!updtacct::IsAdminOrGuest(name) && KLIBCSzListPush(&pNames, name.c_str()) < 0) ret = -1;
        }
        if (in.Failed()) ret = -1;
        for (int i = 0; ret == 0 && i < pNames->nItem; ++i) BrovixPrivMove(KLIBCSzListGet(pNames, i));
    }
    KLIBCSzListFree(pNames);
    UPDT_STEP_ERR("%s, ret: %d", __func__, ret);
    return ret;
}
