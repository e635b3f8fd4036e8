#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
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

// Links a killed set left beside this one ("<link>.tmp" and eight hex
// digits, root's links in root's folder) go before a new one is made. A set
// running now whose new link goes here makes another (ReplaceLink).
void RemoveKilledLinks(const char *szLinkPath)
{
    const char *slash = std::strrchr(szLinkPath, '/');
    if (slash == nullptr) return;
    const std::string dir(szLinkPath, size_t(slash - szLinkPath)), stem = std::string(slash + 1) + ".tmp";
    struct stat st{};
    int fd = open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR *d = fd >= 0 && fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 022) == 0 ? fdopendir(fd)
                                                                                                 : nullptr;
    if (d == nullptr) {
        if (fd >= 0) close(fd);
        return;
    }
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() == stem.size() + 8 && name.compare(0, stem.size(), stem) == 0 &&
            name.find_first_not_of("0123456789abcdef", stem.size()) == std::string::npos &&
            fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) && st.st_uid == geteuid())
            unlinkat(fd, name.c_str(), 0);
    }
    closedir(d);
}

// The link under a fresh name beside it, renamed over the old one: the
// service is never without a link.
bool ReplaceLink(const char *szLinkPath, const char *szTarget)
{
    RemoveKilledLinks(szLinkPath);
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
        if (errno == ENOENT) continue; // taken by another set's clean-up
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
