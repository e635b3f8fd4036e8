/*
 * Copies a folder to its destination by way of a staging folder beside it, so that the final name
 * is dealt with only once the whole copy exists. ExtPathsOf checks both paths and fills the
 * ExtPaths that the later steps share, so it must run first. copyDirToTmp then builds the staged
 * copy, and copyDirFromTmp hands it to PlaceStaged. A failed step ends the run.
 */
#include <string>
#include <syslog.h>

#include "kest/copy.h"
#include "kest/err.h"
#include "kest/fs.h"
#include "kest/share.h"
#include "share_move_internal.h"

namespace {

struct ExtPaths {
    std::string staging, staged;
};

// Both paths checked, and "<parent of dst>/@tmp" with the staged copy's path.
int ExtPathsOf(const char *src, const char *dst, ExtPaths *p)
{
    if (src == nullptr || dst == nullptr || *src == '\0' || *dst == '\0') {
        syslog(LOG_ERR, "%s:%d Parameters error.", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const std::string s(src), d(dst);
    const size_t slash = d.rfind('/');
    // Neither path may lie inside the other, and a destination without a '/' is refused because
    // the staging path is cut at it.
    if (!kshmove::PathOk(src) || !kshmove::PathOk(dst) || kshmove::PathInside(s, d) || kshmove::PathInside(d, s) ||
        slash == std::string::npos) {
        syslog(LOG_ERR, "%s:%d Parameters error.", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PATH);
        return -1;
    }
    // The source is removed with rm -Rf at the end, which stops at no mount.
    if (KESTFSHasMountPoint(src) != 0 || KESTFSHasMountPoint(dst) != 0) {
        syslog(LOG_ERR, "%s:%d A mount lies at or below %s or %s", KLIB_SRC, __LINE__, src, dst);
        KLIB_ERR(ERR_NOT_ALLOWED);
        return -1;
    }
    // For dst "/v2/photos" staging is "/v2/@tmp" and staged is "/v2/@tmp/photos".
    p->staging = d.substr(0, slash) + "/@tmp";
    p->staged = p->staging + d.substr(slash);
    // A source below the staging folder could be the staged path itself, which copyDirToTmp clears
    // before it copies.
    if (d == p->staging || s == p->staging || kshmove::PathInside(s, p->staging)) {
        syslog(LOG_ERR, "%s:%d Parameters error.", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PATH);
        return -1;
    }
    return 0;
}

int copyDirToTmp(const char *src, const char *dst, const KESTCOPYOPT *opt, const ExtPaths &p)
{
    (void)dst;
    if (kshmove::StagingDirMake(p.staging) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to mkdir = %s, kesterr=[0x%04X]", KLIB_SRC, __LINE__, p.staging.c_str(),
               KLIBCErrGet());
        KLIB_ERR(ERR_MKDIR_FAILED);
        return -1;
    }
    // Whatever already lies at the staged path goes first, so that it does not mix with the new
    // copy.
    if (SHAREIRemoveDir(p.staged.c_str(), 0) < 0) {
        KLIB_ERR(ERR_REMOVE_FAILED);
        syslog(LOG_ERR, "%s:%d Failed to clean share at path : %s, kesterr=[0x%04X]", KLIB_SRC, __LINE__,
               p.staged.c_str(), KLIBCErrGet());
        return -1;
    }
    if (KESTCopyDirectory(src, p.staged.c_str(), opt) != 0) {
        KLIB_ERR(ERR_COPY_FAILED);
        // Read before the cleanup, which may record a code of its own, so the log line below shows
        // the copy's.
        const unsigned code = KLIBCErrGet();
        if (SHAREIRemoveDir(p.staged.c_str(), 0) < 0)
            syslog(LOG_ERR, "%s:%d Failed to remove the dir which path = %s and type = [0]", KLIB_SRC, __LINE__,
                   p.staged.c_str());
        syslog(LOG_ERR, "%s:%d Failed to copy share to other volume:%s, szDestPath:%s, kesterr=[0x%04X]", KLIB_SRC,
               __LINE__, src, p.staged.c_str(), code);
        // Recorded again for the caller, in case the cleanup replaced it.
        KLIB_ERR(ERR_COPY_FAILED);
        return -1;
    }
    return 0;
}

int copyDirFromTmp(const char *src, const char *dst, int keepSource, const ExtPaths &p)
{
    // keepSource is passed inverted: 0 gives true, any other value false.
    kshmove::PlaceJob job{src, p.staged.c_str(), dst, p.staging, keepSource == 0, false, true};
    return kshmove::PlaceStaged(job);
}

} // namespace

int KESTCopyDirToExternal(const char *src, const char *dst, int keepSource, const KESTCOPYOPT *opt)
{
    ExtPaths p;
    if (ExtPathsOf(src, dst, &p) != 0) return -1;
    if (copyDirToTmp(src, dst, opt, p) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to Copy share's data to @tmp: oldpath = %s , newpath = %s, errno=0x%X\n",
               KLIB_SRC, __LINE__, src, dst, KLIBCErrGet());
        return -1;
    }
    if (copyDirFromTmp(src, dst, keepSource, p) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to move share's data from @tmp: oldpath = %s , newpath = %s, errno=0x%X\n",
               KLIB_SRC, __LINE__, src, dst, KLIBCErrGet());
        return -1;
    }
    return 0;
}
