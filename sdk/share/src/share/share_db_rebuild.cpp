#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/share.h"
#include "share/share_internal.h"

namespace {

// A stale temporary store of this pid is never reused: removed, or renamed
// aside when it is a folder.
void RemoveStale(const char *szTmp)
{
    struct stat st{};
    if (lstat(szTmp, &st) != 0) return;
    if (S_ISDIR(st.st_mode))
        kshare::MoveAside(szTmp);
    else
        unlink(szTmp);
}

} // namespace

int KESTShareDBRebuild(void)
{
    char szTmp[64];
    std::snprintf(szTmp, sizeof szTmp, "%s.%d", SZF_SHARE_DB_TMP, int(getpid()));
    RemoveStale(szTmp);
    KESTSHAREDB *pDb = nullptr;
    if (KESTShareDBOpen(&pDb, szTmp) < 0) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    int ret = 0;
    if (rename(szTmp, SZF_SHARE_DB) != 0) {
        KLIB_ERR(errno == EACCES ? ERR_ACCESS_DENIED : ERR_RENAME_FAILED);
        ret = -1;
    }
    KESTShareDBClose(pDb);
    return ret;
}
