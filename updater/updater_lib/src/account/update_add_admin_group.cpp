#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "account/account_step.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/group.h"
#include "kest/log.h"
#include "kest/updt_account.h"
#include "step/step_log.h"

namespace {

constexpr char kAdminsName[] = "administrators";
constexpr char kAdminGroupFile[] = "/etc/group";
constexpr char kAdminDescFile[] = "/etc/group_desc";
constexpr char kAdminAppPriv[] = "/etc/kestappprivilege.conf";

// Renames a created group that took the name out of the way: 0, or -1.
int AdminGroupRenameAway()
{
    char szNew[64] = "";
    int n = 1;
    for (; n <= 1023; ++n) {
        std::snprintf(szNew, sizeof szNew, "%s%d", kAdminsName, n);
        const int r = updtacct::GroupResolves(szNew, nullptr);
        if (r < 0) return -1;
        if (r == 0) break;
    }
    if (n > 1023) {
        UPDT_STEP_ERR("No free name for the group %s.", kAdminsName);
        return -1;
    }
    KESTGROUP *pGroup = nullptr;
    if (KESTGroupGet(kAdminsName, &pGroup) != 0) {
        UPDT_STEP_ERR("Failed to KESTGroupGet(%s) " UPDT_KERR_FMT, kAdminsName, UPDT_KERR_ARGS);
        KESTGroupFree(pGroup);
        return -1;
    }
    KESTGROUP *pNew = nullptr;
    int r = KESTGroupAlloc2(&pNew, szNew, pGroup->gid, pGroup->ppszMember);
    KESTGroupFree(pGroup);
    // KESTGroupSet gives 0 or -1: success is a result of at least 0.
    if (r == 0) r = KESTGroupSet(kAdminsName, pNew);
    KESTGroupFree(pNew);
    if (r < 0) {
        UPDT_STEP_ERR("Failed to KESTGroupSet(%s) " UPDT_KERR_FMT, kAdminsName, UPDT_KERR_ARGS);
        return -1;
    }
    KESTLogSet1(2, 1, 0x11800602, kAdminsName, szNew, "", "");
    return 0;
}

// Appends the line at the end of the file (after the dump's index header):
// 1 appended, -1 failed.
int AdminGroupAppend(const char *szFile, const char *szLine)
{
    if (KLIBCFileAddLine(szFile, nullptr, szLine, KLIB_FILE_INSERT_AFTER) == 1) return 1;
    UPDT_STEP_ERR("Failed to KLIBCFileAddLine in to %s. " UPDT_KERR_FMT, szFile, UPDT_KERR_ARGS);
    return -1;
}

// The description line, unless the file has one: 1 appended, 0 there, -1.
int AdminGroupDescEnsure()
{
    char szLine[512];
    std::snprintf(szLine, sizeof szLine, "%s:", kAdminsName);
    if (updtacct::HasLineStart(kAdminDescFile, szLine) == 1) return 0;
    std::snprintf(szLine, sizeof szLine, "%s:System default admin group", kAdminsName);
    return AdminGroupAppend(kAdminDescFile, szLine);
}

} // namespace

int UpdateAddAdminGroup(void)
{
    int err = 0;
    // The file the lookups read, before anything changes.
    if (updtacct::AccountFileCheck(kAdminGroupFile) != 0) return -1;
    const bool fPrivMissing = access(kAdminAppPriv, F_OK) != 0 && errno == ENOENT;
    if (KLIBCFileTouch(kAdminAppPriv) != 0) return -1;
    // The user database is built from that file too.
    if (fPrivMissing && updtacct::UserDbRebuild(__LINE__) != 0) return -1;

    uint32_t gid = 0;
    int found = updtacct::GroupResolves(kAdminsName, &gid);
    if (found == 1 && gid > 65535 && AdminGroupRenameAway() != 0) found = -1;
    else if (found == 1) found = updtacct::GroupResolves(kAdminsName, &gid);
    if (found < 0) {
        err = -1;
    } else if (found == 1) {
        if (gid != 101) {
            UPDT_STEP_ERR("There is a group named %s whose gid = %d.", kAdminsName, int(gid));
        } else {
            // A run that stopped between the two appends is completed here.
            int r = AdminGroupDescEnsure();
            if (r < 0 || (r == 1 && updtacct::GroupDbRebuild(__LINE__) != 0)) err = -1;
        }
    } else {
        char szLine[512];
        std::snprintf(szLine, sizeof szLine, "%s:x:%d:%s", kAdminsName, 101, "admin");
        int r = AdminGroupAppend(kAdminGroupFile, szLine);
        if (r == 1) r = AdminGroupDescEnsure();
        if (r < 0) err = -1;
        // Also after a failed second append: the first one is in the file.
        if (updtacct::GroupDbRebuild(__LINE__) != 0) err = -1;
    }
    UPDT_STEP_ERR("%s, err: %d", __func__, err);
    return err;
}
