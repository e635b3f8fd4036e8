#include <strings.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/group.h"
#include "kest/szlist.h"
#include "kest/updt_account.h"
#include "step/step_log.h"

// Whether admin is a member by name ("sysadmin" is not admin).
static int SmmspAdminIsMember(const KLIBSZLIST *pMembers)
{
    for (int i = 0; i < pMembers->nItem; ++i)
        if (strcasecmp(KLIBCSzListGet(pMembers, i), "admin") == 0) return 1;
    return 0;
}

int UpdateSmmspGroup(void)
{
    static const char kFile[] = "/etc/group";
    static const char kKey[] = "smmsp:";
    char szLine[1024] = "";
    int err = 0;
    if (KLIBCFileGetLine(kFile, kKey, szLine, sizeof szLine, KLIB_FILE_MATCH_START) <= 0) {
        UPDT_STEP_ERR("KLIBCFileGetLine() failed! file=[%s] key=[%s] errno=[0x%04X]", kFile, kKey, KLIBCErrGet());
        return 0;
    }
    // The members as names, through the group writer: a text edit of the line
    // lost members and took any name holding "admin" for admin.
    KLIBSZLIST *pMembers = KLIBCSzListAlloc(512);
    if (pMembers == nullptr || KESTGroupListMember("smmsp", &pMembers) != 0) {
        UPDT_STEP_ERR("KESTGroupListMember [%s] failed. kesterr=0x%04X", "smmsp", KLIBCErrGet());
        err = -1;
    } else if (SmmspAdminIsMember(pMembers)) {
        err = -1;
    } else if (KESTSmmspGroupSet(nullptr, "admin", 1) != 0) {
        UPDT_STEP_ERR("KLIBCFileSetLine() write %s failed! key=[%s] errno=[0x%04X]", kFile, kKey, KLIBCErrGet());
        err = -1;
    }
    KLIBCSzListFree(pMembers);
    UPDT_STEP_ERR("%s, err=%d", __func__, err);
    return err;
}
