#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "kest/err.h"
#include "kest/share.h"
#include "share/share_internal.h"

int KESTShareDBRebuild(void)
{
    // Built in a folder of its own that only this user can enter: /tmp is
    // everybody's, and a store planted or linked at a fixed name there would
    // be filled, renamed into place and read as the shares.
    char szDir[] = SZF_SHARE_DB_TMP ".XXXXXX";
    if (mkdtemp(szDir) == nullptr) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    char szTmp[64];
    std::snprintf(szTmp, sizeof szTmp, "%s/db.%d", szDir, int(getpid()));
    KESTSHAREDB *pDb = nullptr;
    int ret = 0;
    if (KESTShareDBOpen(&pDb, szTmp) < 0) {
        KLIB_ERR(ERR_OPEN_FAILED);
        ret = -1;
    } else if (rename(szTmp, SZF_SHARE_DB) != 0) {
        KLIB_ERR(errno == EACCES ? ERR_ACCESS_DENIED : ERR_RENAME_FAILED);
        ret = -1;
    }
    if (pDb != nullptr) KESTShareDBClose(pDb);
    unlink(szTmp);
    rmdir(szDir);
    return ret;
}
