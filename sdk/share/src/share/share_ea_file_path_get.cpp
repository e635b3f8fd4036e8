/*
 * Looks a share up by name, has KESTEAPath write a path for szFile from the share's folder into
 * the caller's buffer, and returns the length of that text, or -1.
 */
#include <cstring>
#include <syslog.h>

#include "kest/ea.h"
#include "kest/err.h"
#include "kest/share.h"
#include "share/share_internal.h"

int kshare::EAFilePathGet(const char *szSrc, int line, const char *szName, const char *szFile, const char *szOutArg,
                          char *szOut, int cbOut)
{
    // The first failing check wins: with szOut null and cbOut 0, the log shows szOutArg, the
    // caller's own text for that argument.
    const char *szFailed = szName == nullptr  ? "((void *)0) != szName"
                           : szOut == nullptr ? szOutArg
                           : cbOut <= 0       ? "cbOutLen > 0"
                                              : nullptr;
    if (szFailed != nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", szSrc, line, szFailed, 0);
        KLIBCErrSet(ERR_BAD_PARAMETERS, szSrc, line);
        return -1;
    }
    KESTSHARE *pShare = nullptr;
    if (KESTShareGet(szName, &pShare) < 0) {
        KESTShareFree(pShare);
        return -1;
    }
    int ret = KESTEAPath(0, pShare->szPath, szFile, szOut, cbOut);
    KESTShareFree(pShare);
    return ret < 0 ? -1 : int(std::strlen(szOut));
}
