#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/share.h"
#include "kestcore/move_aside.h"
#include "share/share_internal.h"

namespace {

// The folders of rebuilds whose process is gone ("<tmp>.<pid>.XXXXXX", this
// user's): a rebuild killed half-way leaves its folder and file, which nothing
// else removes. A folder of a living process (or of a pid reused) stays.
void RemoveOrphans()
{
    const std::string_view base = std::string_view(SZF_SHARE_DB_TMP).substr(sizeof "/tmp/" - 1);
    DIR *tmp = opendir("/tmp");
    if (tmp == nullptr) return;
    const int tmpFd = dirfd(tmp);
    while (const struct dirent *e = readdir(tmp)) {
        std::string_view name(e->d_name);
        if (name.substr(0, base.size()) != base || name.size() <= base.size() + 1 || name[base.size()] != '.')
            continue;
        std::string_view rest = name.substr(base.size() + 1);
        const size_t dot = rest.find('.');
        if (dot == 0 || dot == std::string_view::npos || rest.size() - dot - 1 != 6 ||
            rest.substr(0, dot).find_first_not_of("0123456789") != std::string_view::npos || dot > 9)
            continue;
        const pid_t pid = pid_t(std::atol(std::string(rest.substr(0, dot)).c_str()));
        if (pid <= 0 || pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH) continue;
        kfile::RemoveOwnFolder(tmpFd, e->d_name);
    }
    closedir(tmp);
}

} // namespace

int KESTShareDBRebuild(void)
{
    RemoveOrphans();
    // Built in a folder of its own that only this user can enter: /tmp is
    // everybody's, and a store planted or linked at a fixed name there would
    // be filled, renamed into place and read as the shares. The pid in its
    // name lets a later rebuild remove it when this process dies first.
    char szDir[64];
    std::snprintf(szDir, sizeof szDir, "%s.%d.XXXXXX", SZF_SHARE_DB_TMP, int(getpid()));
    if (mkdtemp(szDir) == nullptr) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    char szTmp[96];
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
