// The libraries below the accounts ask for what only the accounts know
// through seams: this object sets them when the program starts. The accounts
// library's link options keep it in every program that links the library.
#include <cstdio>

#include "kest/user.h"
#include "kestaccount/valid_lists.h"
#include "kestcore/log_user.h"
#include "kestshare/valid_lists.h"
#include "kestshare/writer_lock.h"
#include "user_set_internal.h"

namespace {

bool LogUserName(uid_t uid, char *szName, size_t cbName)
{
    KESTUSER *u = nullptr;
    const bool found = KESTUserGetByUid(uint32_t(uid), &u) == 0 && u != nullptr;
    if (found) std::snprintf(szName, cbName, "%s", u->szName);
    KESTUserFree(u);
    return found;
}

const kshare::ValidListsChecker kChecker = {kacct::ValidListsOpen, kacct::ValidListsCheck, kacct::ValidListsClose};

const kshare::AccountBatch kBatch = {kuserset::BatchStands, kuserset::BatchSettleAlone};

[[maybe_unused]] const bool g_set = [] {
    klog::EventUserLookupSet(LogUserName);
    kshare::ValidListsCheckerSet(&kChecker);
    kshare::AccountBatchSet(&kBatch);
    return true;
}();

} // namespace

extern "C" const int kacct_seams = 1;
