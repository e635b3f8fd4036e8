// Part of the batch user set: reports under its name.
#undef KLIB_SRC
// Moves renamed users to their new names in the FTP chroot list, as one batch. The current list is
// read, the old and new names of the users found in it are gathered side by side, then the old
// names are deleted and the new ones added. Nothing is written until both lists are complete, so
// an earlier failure leaves the chroot list as it was.
#define KLIB_SRC "user_set"
#include <syslog.h>

#include <cstring>

#include "account_internal.h"
#include "kest/err.h"
#include "kest/ftputil.h"
#include "kest/unicode.h"
#include "kest/user.h"

namespace {

// The destructor frees the lists on every return path.
struct UserFtpLists {
    KLIBSZLIST *newNames = KLIBCSzListAlloc(1024);
    KLIBSZLIST *oldNames = KLIBCSzListAlloc(1024);
    KLIBSZLIST *chroot = KLIBCSzListAlloc(1024);
    ~UserFtpLists()
    {
        KLIBCSzListFree(newNames);
        KLIBCSzListFree(oldNames);
        KLIBCSzListFree(chroot);
    }
};

} // namespace

// The three arrays run in parallel and hold count items; one with a null old name or user is
// skipped.
int UserFtpChrootRename(const unsigned char *pChanged, const char *const *ppszOldNames, KESTUSER *const *ppUsers,
                        int count)
{
    if (!KLIB_ARG_OK(pChanged != nullptr && ppszOldNames != nullptr && ppUsers != nullptr && count >= 0)) return -1;
    UserFtpLists l;
    if (l.newNames == nullptr || l.oldNames == nullptr || l.chroot == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to malloc list.", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (KESTFTPEnumChrootUser(&l.chroot) < 0) {
        syslog(LOG_ERR, "%s:%d KESTFTPEnumChrootUser failed!! kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        const char *szOld = ppszOldNames[i];
        // The comparison is exact, so "Bob" to "bob" still counts as a rename, while the lookup
        // below ignores case.
        if (!pChanged[i] || szOld == nullptr || ppUsers[i] == nullptr || std::strcmp(szOld, ppUsers[i]->szName) == 0)
            continue;
        if (KLIBCSzListCaseFind(l.chroot, szOld) < 0) continue;
        if (KLIBCSzListPush(&l.oldNames, szOld) < 0 || KLIBCSzListPush(&l.newNames, ppUsers[i]->szName) < 0) {
            syslog(LOG_ERR, "%s:%d KLIBCSzListPush failed!! kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
            return -1;
        }
    }
    if (l.oldNames->nItem == 0 || l.newNames->nItem == 0) return 0;
    // Deleting must come first. With a to b and b to c in one batch, adding b and c and then
    // deleting a and b would lose the new b.
    if (KESTFTPDeleteChrootUser(l.oldNames) < 0) {
        syslog(LOG_ERR, "%s:%d KESTFTPDeleteChrootUser failed!! kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }
    if (KESTFTPAddChrootUser(l.newNames) < 0) {
        syslog(LOG_ERR, "%s:%d KESTFTPAddChrootUser failed!! kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
        // The users stay confined under their old names until a replay.
        kacct::ErrKeep keep;
        KESTFTPAddChrootUser(l.oldNames);
        return -1;
    }
    return 0;
}
