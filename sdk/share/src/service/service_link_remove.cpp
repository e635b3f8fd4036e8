#include <cerrno>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/service.h"

int KESTServiceLinkRemove(int id)
{
    KESTSERVICEINFO info{};
    // A folder at the link path makes this fail, so nothing is removed recursively.
    if (KESTServiceSettingGet(id, &info) < 0) {
        syslog(LOG_ERR, "%s(%d)[%X] Failed to get service info : id = %d", KLIB_SRC, __LINE__, KLIBCErrGet(), id);
        return -1;
    }
    struct stat st{};
    if (lstat(info.szLinkPath, &st) != 0) return 0;
    if (unlink(info.szLinkPath) != 0) {
        if (errno == ENOENT) KLIB_ERR(ERR_NOT_EXIST);
        syslog(LOG_ERR, "%s(%d)[%X] unlink : %s", KLIB_SRC, __LINE__, KLIBCErrGet(), info.szLinkPath);
        return -1;
    }
    return 0;
}
