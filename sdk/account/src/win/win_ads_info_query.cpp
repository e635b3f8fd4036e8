/*
 * Asks net for the directory's details and stores the output in SZF_WIN_ADSINFO, trying the usable
 * servers in list order until one run succeeds.
 */
#include <syslog.h>

#include <new>

#include "kest/err.h"
#include "kest/win.h"
#include "win_internal.h"

int WINIAdsInfoQuery(const char *szServerList)
{
    if (szServerList == nullptr || szServerList[0] == '\0') {
        syslog(LOG_ERR, "%s:%d Invalid parameter, empty IP list", KLIB_SRC, __LINE__);
        return -1;
    }
    try {
        for (const std::string &entry : kwin::UsableServers(KLIB_SRC, szServerList)) {
            // Each server is tried with all three options before the next one, so two servers mean
            // at most six runs.
            for (const char *opt : {"-w", "-S", "-I"})
                if (kwin::RunInto({kwin::kNet, "ads", "info", opt, entry}, SZF_WIN_ADSINFO, false) == 0) return 0;
        }
    } catch (const std::bad_alloc &) {
        syslog(LOG_ERR, "%s:%d strdup error", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
    }
    return -1;
}
