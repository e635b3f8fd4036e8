#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/win_samba.h"

// Names are removed relative to the opened folder: no path is built, so no
// long name is cut, and a /tmp/webfm planted as a link is refused.
int KESTWinDomainValidShareCacheClear(void)
{
    int dfd = open("/tmp/webfm", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR *dir = dfd >= 0 ? fdopendir(dfd) : nullptr;
    if (dir == nullptr) {
        if (dfd >= 0) close(dfd);
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    while (dirent *e = readdir(dir)) {
        if (strstr(e->d_name, "webfm.domain.validshare") == nullptr) continue;
        // A matching folder stays.
        unlinkat(dirfd(dir), e->d_name, 0);
    }
    closedir(dir);
    return 0;
}
