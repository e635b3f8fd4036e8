/*
 * Finds the volume of a share as the parent folder of its path, so /volume1/photo gives /volume1.
 * Returns 1 with the answer in szBuf, 0 when the share does not exist, and -1 on errors.
 */
#include <cstdio>
#include <libgen.h>
#include <string>
#include <syslog.h>

#include "kest/err.h"
#include "kest/service.h"
#include "kest/share.h"

int KESTServiceVolumeGetByShare(const char *szShareName, char *szBuf, int cbBuf)
{
    if (szShareName == nullptr || *szShareName == '\0' || szBuf == nullptr || cbBuf < 1) {
        syslog(LOG_DEBUG, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KESTSHARE *pShare = nullptr;
    if (KESTShareGet(szShareName, &pShare) < 0) {
        KESTShareFree(pShare);
        return KLIBCErrGet() == ERR_SHARE_NOT_FOUND ? 0 : -1;
    }
    // dirname on a copy: the record stays as it is.
    std::string copy(pShare->szPath);
    const int n = std::snprintf(szBuf, size_t(cbBuf), "%s", dirname(copy.data()));
    KESTShareFree(pShare);
    // A cut path would name a different folder, so the buffer is emptied instead.
    if (n < 0 || n >= cbBuf) {
        szBuf[0] = '\0';
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    return 1;
}
