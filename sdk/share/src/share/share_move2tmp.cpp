/*
 * Moves a folder out of the way into its volume's staging folder by a rename, so no data is
 * copied, and hands the new path back for the caller to remove. All checks, of the path, of mounts
 * and of the buffer size, come before anything is made on disk. The folder's parents are then
 * rebuilt under staging, the rename picks a free name, and the extended attributes follow last.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <syslog.h>

#include "kest/ea.h"
#include "kest/err.h"
#include "kest/fs.h"
#include "kest/plat_time.h"
#include "kest/share.h"
#include "share_move_internal.h"

namespace {

// The folders above the new name inside the staging folder, 0700 (the
// staging folder itself is open to all).
int Move2TmpParents(const std::string &staging, const std::string &rest)
{
    // The last name is left for the rename to create: "/a/b/c" makes "/a" and "/a/b" only.
    for (size_t at = rest.find('/', 1); at != std::string::npos; at = rest.find('/', at + 1)) {
        const std::string dir = staging + rest.substr(0, at);
        struct stat st;
        if (mkdir(dir.c_str(), 0700) == 0) continue;
        const int err = errno;
        // An existing parent is fine, but lstat does not follow a link, so a link to a folder is
        // refused.
        if (err == EEXIST && lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        syslog(LOG_ERR, "%s:%d Failed to mkdir [%s], errno=%d/%s", KLIB_SRC, __LINE__, dir.c_str(), err,
               std::strerror(err));
        KLIB_ERR(err == ENOSPC ? ERR_NO_SPACE : err == EROFS ? ERR_READ_ONLY : ERR_MKDIR_FAILED);
        return -1;
    }
    return 0;
}

} // namespace

int KESTShareMove2Tmp(const char *szPath, char *szBuf, int cbBuf)
{
    if (szPath == nullptr || szBuf == nullptr || cbBuf < 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (!kshmove::PathOk(szPath)) {
        syslog(LOG_ERR, "%s:%d Bad parameters: %s", KLIB_SRC, __LINE__, szPath);
        KLIB_ERR(ERR_BAD_PATH);
        return -1;
    }
    // What goes to @tmp is later removed with rm -Rf, which stops at no mount.
    if (KESTFSHasMountPoint(szPath) != 0) {
        syslog(LOG_ERR, "%s:%d A mount lies at or below %s", KLIB_SRC, __LINE__, szPath);
        KLIB_ERR(ERR_NOT_ALLOWED);
        return -1;
    }
    std::string staging;
    if (kshmove::StagingDirOf(szPath, &staging, nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get volume info = %s, kesterr=[0x%04X]", KLIB_SRC, __LINE__, szPath,
               KLIBCErrGet());
        return -1;
    }
    // The staging folder cannot be moved into itself, and what is already in it is not staged
    // again.
    if (kshmove::PathInside(szPath, staging) || staging == szPath) {
        syslog(LOG_ERR, "%s:%d Bad parameters: %s", KLIB_SRC, __LINE__, szPath);
        KLIB_ERR(ERR_BAD_PATH);
        return -1;
    }
    // The part below the volume's mount ("/a/b" of /volume1/a/b).
    const std::string rest = std::string(szPath).substr(staging.size() - std::strlen("/@tmp"));
    // With staging "/volume1/@tmp", "/volume1/a/b" becomes "/volume1/@tmp/a/b." plus the time.
    const std::string base = staging + rest + "." + std::to_string(long(KPlatTime()));
    // The extra 1 is the terminating NUL; cbBuf is known not to be negative, so the cast cannot
    // wrap.
    if (base.size() + 1 > size_t(cbBuf)) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    if (kshmove::StagingDirMake(staging) != 0 || Move2TmpParents(staging, rest) != 0) return -1;
    std::string taken;
    if (kshmove::RenameUnique(szPath, base, size_t(cbBuf), &taken) != 0) {
        const int err = errno;
        syslog(LOG_ERR, "%s:%d Failed to rename %s to %s, errno=%d/%s", KLIB_SRC, __LINE__, szPath, base.c_str(), err,
               std::strerror(err));
        KLIB_ERR(err == ERANGE ? ERR_BUFFER_TOO_SMALL : err == EROFS ? ERR_READ_ONLY : ERR_MOVE_FAILED);
        return -1;
    }
    // The folder has already moved, so a failure is only logged: -1 would hide its new path from
    // the caller.
    if (KESTEACopy(szPath, taken.c_str(), 1, 0, -1, -1, 0, 0) != 0)
        syslog(LOG_ERR, "%s:%d Fail to move the EA of %s to %s.[0x%04X %s:%d]", KLIB_SRC, __LINE__, szPath,
               taken.c_str(), KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
    std::snprintf(szBuf, size_t(cbBuf), "%s", taken.c_str());
    return 0;
}
