/*
 * Turns each smb.conf line containing "ftp write only" into three "ftp disable" settings if it
 * also contains "yes", and drops it otherwise. UpdateConvertFTPWriteOnly holds the share lock
 * while ConvertWriteOnly copies the file line by line into a temporary one. That copy is sealed,
 * renamed over smb.conf and followed by a rebuild of the share database. With no such line in the
 * file, the copy is thrown away and the result is 0.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

#include "kest/file_lock.h"
#include "kest/share.h"
#include "kest/updt_security.h"
#include "kestcore/file_rewrite.h"
#include "step/step_log.h"

namespace {

constexpr unsigned kShareLockEx = 70, kShareLock = 64;

int ConvertWriteOnly()
{
    kfile::LineReader in;
    if (!in.Open(SZF_SMB_CONF, true)) {
        UPDT_STEP_ERR("Failed to open %s (%s)", SZF_SMB_CONF, std::strerror(errno));
        return -1;
    }
    kfile::FileRewrite rw;
    if (rw.BeginFixed(SZF_SMB_CONF, UPDT_SMB_CONF_TMP, false) != 0) {
        UPDT_STEP_ERR("Failed to open %s (%s)", UPDT_SMB_CONF_TMP, std::strerror(errno));
        return -1;
    }
    std::string_view line;
    bool ok = true, changed = false;
    while (ok && in.Next(&line)) {
        if (line.find("ftp write only") == std::string_view::npos) {
            ok = kfile::Put(rw.Out(), line);
            continue;
        }
        changed = true;
        // "ftp write only=yes" is replaced by the three lines; "ftp write only=no" goes with
        // nothing in its place.
        if (line.find("yes") != std::string_view::npos)
            ok = kfile::Put(rw.Out(), "\tftp disable list=yes\n\tftp disable modify=yes\n\tftp disable download=yes\n");
    }
    if (in.Failed() || !changed) {
        rw.Abort();
        return in.Failed() ? -1 : 0;
    }
    // A short copy must never replace the shares' configuration.
    if (!ok || rw.Seal() != 0) {
        UPDT_STEP_ERR("Failed to write %s (%s)", UPDT_SMB_CONF_TMP, std::strerror(errno));
        rw.Abort();
        return -1;
    }
    if (rw.RenameSealed() != 0) {
        UPDT_STEP_ERR("Failed to rename %s (%s)", UPDT_SMB_CONF_TMP, std::strerror(errno));
        rw.Abort();
        return -1;
    }
    // Syncing the directory makes the rename itself last through a power loss. Failing to open it
    // is no error, since the new file is already in place.
    if (int dir = open("/usr/kest/etc", O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        fsync(dir);
        close(dir);
    }
    // The share store notices smb.conf only by a whole-second stamp.
    if (KESTShareDBRebuild() != 0)
        UPDT_STEP_ERR("Failed to rebuild the share database" UPDT_KERR_FMT, UPDT_KERR_ARGS);
    return 0;
}

}  // namespace

int UpdateConvertFTPWriteOnly(void)
{
    // Stays -1 when the lock is not had, and the file is then not touched.
    int ret = -1;
    if (KLIBCFileLock(kShareLockEx, 5) != 0) {
        UPDT_STEP_ERR("Failed to lock the shares" UPDT_KERR_FMT, UPDT_KERR_ARGS);
    } else {
        ret = ConvertWriteOnly();
        KLIBCFileUnlock(kShareLock);
    }
    UPDT_STEP_ERR("%s, err: %d", __func__, ret);
    return ret;
}
