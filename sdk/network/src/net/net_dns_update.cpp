/*
 * Brings /etc/resolv.conf in line with one source: the static file in static mode, else the PPPoE
 * file while that link is up, else the DHCP file while dhcpcd runs. The source is compared first,
 * and only a difference leads to the host lock, the replacement and the service calls. Once that
 * choice starts, each path ends in Finish or Restore, which both delete SZF_RESOLV_STATIC, so a
 * static file serves one update.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/file_lock.h"
#include "kest/net.h"
#include "kest/proc.h"
#include "kest/service.h"
#include "kestcore/file_lines.h"
#include "kestcore/file_rewrite.h"
#include "net_internal.h"

namespace {

constexpr const char *kResolv = "/etc/resolv.conf";
constexpr const char *kUpdate = "/etc/resolv.conf.update";
constexpr const char *kPppoe = "/etc/ppp/resolv.conf.pppoe";
constexpr const char *kDhcpc = "/etc/dhcpc/resolv.conf";

bool Exists(const char *szPath)
{
    // lstat does not follow links, so a dangling symlink counts as existing.
    struct stat st{};
    return lstat(szPath, &st) == 0;
}

// The whole file (up to 1 MiB); false when it cannot be read.
bool ReadAll(const char *szPath, kfile::Buf *out)
{
    kfile::Fd fd(kfile::OpenRead(szPath));
    struct stat st{};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20)) return false;
    char buf[4096];
    ssize_t n;
    out->Clear();
    while ((n = read(fd.get(), buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || !out->Append(std::string_view(buf, static_cast<size_t>(n)))) return false;
    }
    return true;
}

// Equal bytes; a target that is missing or unreadable differs.
bool SameBytes(const char *szSource, const char *szTarget)
{
    kfile::Buf a, b;
    // An unreadable source also gives false; the update then goes on to Replace, which reports the
    // read failure.
    return ReadAll(szSource, &a) && ReadAll(szTarget, &b) && a.view() == b.view();
}

// The source copied into a new file beside the target (0644, root's), renamed over it.
uint32_t Replace(const char *szSource)
{
    kfile::Buf data;
    // The whole source is in memory before the rewrite begins, so a failed read leaves the target
    // untouched.
    if (!ReadAll(szSource, &data)) return ERR_READ_FAILED;
    kfile::FileRewrite rw;
    if (uint32_t e = rw.BeginReplace(kResolv, 0644)) return e;
    if (!kfile::Put(rw.Out(), data.view())) {
        rw.Abort();
        return ERR_WRITE_FAILED;
    }
    return rw.Commit();
}

// Passes rc through after the cleanup. Set locked only while the host lock is held, since it
// decides the unlock.
int Finish(int rc, bool locked)
{
    unlink(kUpdate);
    unlink(SZF_RESOLV_STATIC);
    if (locked) KLIBCFileUnlock(knet::kHostBit);
    return rc;
}

// The failure ending: it puts nothing back itself, but unlike Finish it keeps kUpdate, which a
// later call can rename to kResolv.
int Restore(bool locked)
{
    unlink(SZF_RESOLV_STATIC);
    if (locked) KLIBCFileUnlock(knet::kHostBit);
    return -1;
}

}  // namespace

int KESTNetDnsUpdate(void)
{
    // An older run's copy of the previous file comes back when the file is gone.
    if (!Exists(kResolv) && Exists(kUpdate)) rename(kUpdate, kResolv);
    char mode[64] = {};
    // The result is not checked: mode starts out empty, and whatever is not "static" takes the
    // automatic branches below.
    KLIBCFileGetKeyValue(SZF_KEST_INFO, "dns_mode", mode, sizeof mode, 0);
    const char *source = nullptr;
    if (std::strcmp(mode, "static") == 0) {
        // No static file means nothing new to install, the usual state after an earlier update
        // consumed it; kResolv stays as it is.
        if (!Exists(SZF_RESOLV_STATIC)) return Finish(0, false);
        source = SZF_RESOLV_STATIC;
    } else if (Exists(kPppoe) && KESTServicePPPoEIsUp(0) == 1) {
        source = kPppoe;
    } else {
        if (!Exists(kDhcpc)) return Finish(0, false);
        // Without a running dhcpcd its file is treated as stale: it is deleted, and kResolv keeps
        // its content.
        if (!KLIBCProcIsAlive("/sbin/dhcpcd")) {
            unlink(kDhcpc);
            return Finish(0, false);
        }
        source = kDhcpc;
    }
    // Equal content returns early, so an unchanged configuration neither takes the lock nor calls
    // the services.
    if (SameBytes(source, kResolv)) return Finish(0, false);
    if (KLIBCFileLock(knet::kHostExclusive, 5) != 0) {
        syslog(LOG_ERR, "%s:%d KLIBCFileLock failed.[0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
        return Restore(false);
    }
    if (Replace(source) != 0) {
        syslog(LOG_ERR, "%s:%d copy %s form %s failed: %m", KLIB_SRC, __LINE__, kResolv, source);
        KLIB_ERR(ERR_COPY_FAILED);
        return Restore(true);
    }
    // The new content is already in place here, so a failure returns -1 without undoing it and
    // skips the service calls.
    if (chmod(kResolv, 0644) != 0) {
        syslog(LOG_ERR, "%s:%d chmod %s failed: %m", KLIB_SRC, __LINE__, kResolv);
        KLIB_ERR(ERR_CHILD_FAILED);
        return Restore(true);
    }
    // Both calls run with the host lock still held; Finish releases it.
    KESTServiceDdnsDaemonAction(4);
    KLIBNetService(0x40000, 4, nullptr);
    return Finish(0, true);
}
