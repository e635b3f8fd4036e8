#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/service.h"
#include "kestcore/random.h"

namespace {

const char kServicesDir[] = "/var/services";

// A directory at /var/services, made with exactly 0755: under a loose umask
// anyone could otherwise re-point the services' links.
int PrepareServicesDir()
{
    struct stat st{};
    if (stat(kServicesDir, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    unlink(kServicesDir); // a file or a dangling link in the way
    int fd = -1;
    if (mkdir(kServicesDir, 0700) == 0) {
        fd = open(kServicesDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 && fchmod(fd, 0755) != 0) {
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        KLIB_ERR(errno == ENOSPC ? ERR_NO_SPACE : ERR_MKDIR_FAILED);
        syslog(LOG_ERR, "%s(%d)Failed to mkdir : %s", KLIB_SRC, __LINE__, kServicesDir);
        return -1;
    }
    close(fd);
    return 0;
}

// The link under a fresh name beside it, renamed over the old one: the
// service is never without a link.
bool ReplaceLink(const char *szLinkPath, const char *szTarget)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string rnd = kfile::RandomHex(8);
        if (rnd.empty()) return false;
        char szTmp[160];
        int n = std::snprintf(szTmp, sizeof szTmp, "%s.tmp%s", szLinkPath, rnd.c_str());
        if (n < 0 || size_t(n) >= sizeof szTmp) return false;
        if (symlink(szTarget, szTmp) != 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        if (rename(szTmp, szLinkPath) == 0) return true;
        unlink(szTmp);
        return false;
    }
    return false;
}

} // namespace

int KESTServiceLinkSet(int id, const char *szTarget)
{
    if (szTarget == nullptr || *szTarget == '\0') {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KESTSERVICEINFO info{};
    if (KESTServiceSettingGet(id, &info) < 0) {
        syslog(LOG_ERR, "%s(%d)[%X] Failed to get service info : id = %d", KLIB_SRC, __LINE__, KLIBCErrGet(), id);
        return -1;
    }
    if (PrepareServicesDir() != 0) return -1;
    if (!ReplaceLink(info.szLinkPath, szTarget)) {
        syslog(LOG_ERR, "%s(%d)Failed to create link of %s for share=%s", KLIB_SRC, __LINE__, info.szLinkPath,
               szTarget);
        return -1;
    }
    return 0;
}
