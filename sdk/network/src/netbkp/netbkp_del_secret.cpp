#include <errno.h>
#include <sys/stat.h>
#include <syslog.h>

#include <string>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/netbkp.h"
#include "netbkp_internal.h"

int NetBackupDelSecret(const char *szName)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szName) || !knetbkp::NameIsValid(szName)) return -1;
    struct stat st;
    if (stat(SZF_RSYNCD_SECRETS, &st) != 0) {
        syslog(LOG_ERR, "%s %s(%d): stat(%s) failed! error_code[%d]=[%m]\n", KLIB_SRC, "NetBackupDelSecret",
               __LINE__, SZF_RSYNCD_SECRETS, errno);
        KLIB_ERR(ERR_STAT_FAILED);
        return -1;
    }
    // Every line of the name in any case, as the list finds its entry: one
    // left in another spelling would stay a way in.
    const std::string pattern = std::string(szName) + ":";
    for (;;) {
        int r = KLIBCFileSetLine(SZF_RSYNCD_SECRETS, pattern.c_str(), nullptr,
                                 KLIB_FILE_MATCH_START | KLIB_FILE_MATCH_UPPER);
        if (r == 0) return 0;
        if (r < 0) {
            syslog(LOG_ERR, "%s %s(%d): KLIBCFileSetLine(szFile=[%s], szKey=[%s]) failed (Delete Failed)", KLIB_SRC,
                   "NetBackupDelSecret", __LINE__, SZF_RSYNCD_SECRETS, pattern.c_str());
            return -1;
        }
    }
}
