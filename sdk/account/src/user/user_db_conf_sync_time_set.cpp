#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>

#include "kest/err.h"
#include "kest/user.h"
#include "user_internal.h"

int UserDbConfSyncTimeSet(KESTUSERDB *pDb)
{
    if (!kuser::AllOpen(pDb)) return -1;
    const struct {
        const char *file;
        KLIBBDB *tree;
        bool optional;
    } stamps[] = {{kuser::kPasswd, pDb->pPWDName, false},     {kuser::kPasswd, pDb->pPWDUID, false},
                  {kuser::kShadow, pDb->pPWDShadow, false},   {kuser::kKestUser, pDb->pPWDKestser, true},
                  {kuser::kSmbPasswd, pDb->pPWDSMB, true},    {kuser::kAppPriv, pDb->pPWDAppPriv, true}};
    for (const auto &s : stamps) {
        struct stat st;
        time_t mtime = 0;
        if (stat(s.file, &st) == 0) {
            mtime = st.st_mtime;
        } else if (!(s.optional && errno == ENOENT)) {
            // A missing optional file is stamped 0, so its creation is noticed.
            syslog(LOG_ERR, "%s:%d stat [%s] failed!! errno=%d/%m", KLIB_SRC, __LINE__, s.file, errno);
            KLIB_ERR(ERR_STAT_FAILED);
            return -1;
        }
        if (KLIBCBdbConfSyncTimeSet(s.tree, mtime) != 0) {
            syslog(LOG_ERR, "%s:%d KLIBCBdbConfSyncTimeSet() failed!! kesterr=0x%04X", KLIB_SRC, __LINE__,
                   KLIBCErrGet());
            return -1;
        }
    }
    return 0;
}
