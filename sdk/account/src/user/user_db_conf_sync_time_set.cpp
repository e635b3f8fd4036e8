#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>

#include "account_internal.h"
#include "kest/err.h"
#include "kest/user.h"
#include "kestcore/bdb_stamp.h"
#include "user_internal.h"

int UserDbConfSyncTimeSet(KESTUSERDB *pDb)
{
    if (!kuser::AllOpen(pDb)) return -1;
    const struct {
        const char *file;
        KLIBBDB *tree;
        bool optional;
    } stamps[] = {{kuser::kPasswd, pDb->pPWDUID, false},     {kuser::kShadow, pDb->pPWDShadow, false},
                  {kuser::kKestUser, pDb->pPWDKestser, true}, {kuser::kSmbPasswd, pDb->pPWDSMB, true},
                  {kuser::kAppPriv, pDb->pPWDAppPriv, true},  {kuser::kPasswd, pDb->pPWDName, false}};
    for (const auto &s : stamps) {
        // The name tree's stamp says whether the trees can be trusted: it is
        // set last, after every other tree and its own records are on disk.
        if (s.tree == pDb->pPWDName && KLIBCBdbConfSyncTimeSet(s.tree, kacct::kStampWriting) != 0) return -1;
        struct stat st;
        const struct stat *pst = stat(s.file, &st) == 0 ? &st : nullptr;
        // A missing optional file is stamped 0, so its creation is noticed.
        if (pst == nullptr && !(s.optional && errno == ENOENT)) {
            syslog(LOG_ERR, "%s:%d stat [%s] failed!! errno=%d/%m", KLIB_SRC, __LINE__, s.file, errno);
            KLIB_ERR(ERR_STAT_FAILED);
            return -1;
        }
        if (kbdb::SyncStampSet(s.tree, pst) != 0) {
            syslog(LOG_ERR, "%s:%d KLIBCBdbConfSyncTimeSet() failed!! kesterr=0x%04X", KLIB_SRC, __LINE__,
                   KLIBCErrGet());
            return -1;
        }
    }
    return 0;
}
