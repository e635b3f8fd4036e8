#include <cstring>
#include <syslog.h>

#include "kest/ea.h"
#include "kest/err.h"
#include "kest/share.h"

int KESTShareFindexQueuePathGet(const char *szName, char *szOut, int cbOut)
{
    const char *szFailed = szName == nullptr  ? "((void *)0) != szName"
                           : szOut == nullptr ? "((void *)0) != szOutQuenePath"
                           : cbOut <= 0       ? "cbOutLen > 0"
                                              : nullptr;
    if (szFailed != nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", KLIB_SRC, __LINE__, szFailed, 0);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KESTSHARE *pShare = nullptr;
    if (KESTShareGet(szName, &pShare) < 0) {
        KESTShareFree(pShare);
        return -1;
    }
    int ret = KESTEAPath(0, pShare->szPath, "KEST@file_index_queue", szOut, cbOut);
    KESTShareFree(pShare);
    return ret < 0 ? -1 : int(std::strlen(szOut));
}
