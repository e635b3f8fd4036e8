#include <cerrno>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "kest/err.h"
#include "kest/share.h"
#include "kestcore/tmp_dir.h"
#include "share/share_internal.h"

int KESTShareDBRebuild(void)
{
    // Built in a folder of its own that only this user can enter: /tmp is
    // everybody's, and a store planted or linked at a fixed name there would
    // be filled, renamed into place and read as the shares. The pid in its
    // name lets a later rebuild remove it when this process dies first.
    kfile::PrivateTmpDir dir;
    if (dir.Make(SZF_SHARE_DB_TMP) != 0) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    const std::string tmp = dir.Path() + "/db." + std::to_string(getpid());
    KESTSHAREDB *pDb = nullptr;
    int ret = 0;
    if (KESTShareDBOpen(&pDb, tmp.c_str()) < 0) {
        KLIB_ERR(ERR_OPEN_FAILED);
        ret = -1;
    } else if (rename(tmp.c_str(), SZF_SHARE_DB) != 0) {
        KLIB_ERR(errno == EACCES ? ERR_ACCESS_DENIED : ERR_RENAME_FAILED);
        ret = -1;
    }
    if (pDb != nullptr) KESTShareDBClose(pDb);
    return ret;
}
