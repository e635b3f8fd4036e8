#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/proc.h"
#include "kest/win.h"
#include "kestcore/file_lines.h"
#include "win_internal.h"

static const char *UGPidPath(int kind)
{
    return kind == WIN_DOMAIN_UG_USER ? SZF_WIN_DOMAIN_USER_PID : SZF_WIN_DOMAIN_GROUP_PID;
}

std::string kwin::DomainUGTmpPath(int kind)
{
    return std::string(kind == WIN_DOMAIN_UG_USER ? SZF_WIN_DOMAIN_USER : SZF_WIN_DOMAIN_GROUP) +
           ".tmp." + std::to_string(unsigned(getpid()));
}

// The pid the kind's pid file names, or -1 (none, not a regular file, not a number).
static long UGPidRead(int kind)
{
    // O_NONBLOCK: a planted FIFO must not hang the reader.
    kfile::Fd fd(open(UGPidPath(kind), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    char buf[32];
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n <= 0) return -1;
    long pid = 0;
    auto [end, ec] = std::from_chars(buf, buf + n, pid);
    if (ec != std::errc() || (end != buf + n && *end != '\n')) return -1;
    return pid;
}

bool kwin::DomainUGRunning(int kind)
{
    const long pid = UGPidRead(kind);
    return pid > 1 && KLIBCProcIsPidAlive(pid_t(pid)) == 1;
}

// 1 when this process now holds the kind's pid file, 0 when a live fetch holds
// it (or won the race for a stale one), -1 when it cannot be created.
// *pStale: the pid a stale file named (its fetch was killed), else -1.
static int UGPidClaim(int kind, long *pStale)
{
    *pStale = -1;
    const char *path = UGPidPath(kind);
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char text[24];
            int n = std::snprintf(text, sizeof text, "%u\n", unsigned(getpid()));
            bool ok = write(fd, text, size_t(n)) == n;
            close(fd);
            if (!ok) {
                unlink(path);
                KLIB_ERR(ERR_WRITE_FAILED);
                return -1;
            }
            return 1;
        }
        if (errno != EEXIST) {
            KLIB_ERR(ERR_OPEN_FAILED);
            return -1;
        }
        if (kwin::DomainUGRunning(kind)) return 0;
        // Stale: whatever is there goes, and is never followed.
        if (attempt == 0) *pStale = UGPidRead(kind);
        if (attempt == 0 && unlink(path) != 0 && errno == EISDIR) rmdir(path);
    }
    return 0;
}

// Steps of the list query by security type; true when one gave the list.
static bool UGFetchQuery(int kind)
{
    char server[128] = "";
    if (KLIBCFileGetSectionValue(SZF_WIN_SMB_CONF, "global", "password server", server, sizeof server) != 0)
        server[0] = '\0';
    if (WINIIsAdsSecurity() != 1) {
        if (server[0] != '\0') {
            if (WINIDomainUGQuery(kind, server) == 0) return true;
            syslog(LOG_ERR, "%s:%d query domain user/group fail using specify ip=%s", KLIB_SRC, __LINE__,
                   server);
        }
        if (server[0] == '\0' || std::strchr(server, '*') != nullptr) {
            char pdc[16];
            if (KESTWinIGetPDCIP(pdc) == 1) {
                if (WINIDomainUGQuery(kind, pdc) == 0) return true;
                syslog(LOG_ERR, "%s:%d query domain user/group fail using pdc ip=%s", KLIB_SRC, __LINE__,
                       pdc);
            }
        }
        return false;
    }
    if (WINIDomainUGQuery(kind, server) == 0) return true;
    syslog(LOG_ERR, "%s:%d query domain user/group fail using specify ip=%s", KLIB_SRC, __LINE__, server);
    if (server[0] == '\0') {
        char kdc[128];
        if (KESTWinIGetKDCIP(kdc, sizeof kdc) == 1) {
            if (WINIDomainUGQuery(kind, kdc) == 0) return true;
            syslog(LOG_ERR, "%s:%d query domain user/group fail using kdc ip=%s", KLIB_SRC, __LINE__, kdc);
        }
    }
    return false;
}

// wbinfo's own list, with the workgroup when it can be read.
static bool UGFetchFallback(int kind, const std::string &tmp)
{
    const int method = 2;
    syslog(LOG_ERR, "%s:%d get domain ug with method %d", KLIB_SRC, __LINE__, method);
    char workgroup[128] = "";
    if (KESTWinWorkgroupGet(workgroup, sizeof workgroup) != 0 || !kwin::ArgWordOk(workgroup)) {
        syslog(LOG_ERR, "%s:%d get workgroup name failed", KLIB_SRC, __LINE__);
        workgroup[0] = '\0';
    }
    const char *opt = kind == WIN_DOMAIN_UG_USER ? "-u" : "-g";
    std::string domainOpt = std::string("--domain=") + workgroup;
    const char *withDomain[] = {kwin::kWbinfo, domainOpt.c_str(), opt, nullptr};
    const char *plain[] = {kwin::kWbinfo, opt, nullptr};
    if (WINIDomainUGRun(workgroup[0] != '\0' ? withDomain : plain, tmp.c_str(), 1) == 0) return true;
    syslog(LOG_ERR, "%s:%d query domain user/group fail using method=%d", KLIB_SRC, __LINE__, method);
    return false;
}

int kwin::DomainUGFetch(int kind)
{
    if (kind != WIN_DOMAIN_UG_USER && kind != WIN_DOMAIN_UG_GROUP) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        long stale = -1;
        int claim = UGPidClaim(kind, &stale);
        if (claim <= 0) return claim;
        const std::string tmp = DomainUGTmpPath(kind);
        // A killed fetch's list, named by the pid its pid file recorded, goes.
        if (stale > 1 && stale != long(getpid()))
            unlink((tmp.substr(0, tmp.rfind('.') + 1) + std::to_string(unsigned(stale))).c_str());
        int result = 0;
        if (!UGFetchQuery(kind) && !UGFetchFallback(kind, tmp)) {
            result = -1;
        } else if (rename(tmp.c_str(), kind == WIN_DOMAIN_UG_USER ? SZF_WIN_DOMAIN_USER
                                                                  : SZF_WIN_DOMAIN_GROUP) != 0) {
            syslog(LOG_ERR, "%s(%d) mv domain user/group file fail\n", KLIB_SRC, __LINE__);
            KLIB_ERR(ERR_RENAME_FAILED);
            result = -1;
        }
        if (result != 0) unlink(tmp.c_str());
        unlink(UGPidPath(kind));
        return result;
    } catch (const std::bad_alloc &) {
        unlink(UGPidPath(kind));
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
