// Helpers shared by the boot-partition image sources.
#pragma once
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "kest/updt_boot.h"
#include "kest/updt_cksum.h"
#include "updt_check_internal.h"
#include "updt_internal.h"
#include "updt_unfinished_internal.h"
#include "kestcore/file_rewrite.h"

namespace updt_boot {

// "/tmp/bootmnt/<name>".
inline std::string OnBoot(const char *szName)
{
    return std::string(UPDT_BOOT_MOUNT "/") + szName;
}

// "<update directory>/kestb@ckup/<name>".
inline std::string InBackup(const char *szName)
{
    return updt_check::InUpdateDir(UPDT_BOOT_BACKUP_DIR) + "/" + szName;
}

// Allocated bytes of a file, as the space check counts them.
inline uint32_t Allocated(const struct stat &st)
{
    const uint64_t bytes = uint64_t(st.st_blocks) * 512;
    return bytes > UINT32_MAX ? UINT32_MAX : uint32_t(bytes);
}

// Copies src over dst in place, as "cp -f" does: an existing target is
// truncated and keeps its mode, a new one gets `mode`; no link is followed;
// the data is synced. false with errno on failure. Only a regular file is
// read: a FIFO or a device could be read without end.
inline bool CopyFile(const std::string &src, const std::string &dst, mode_t mode)
{
    int in = UPDTOpenRegular(src.c_str());
    if (in < 0)
        return false;
    int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (out < 0) {
        int err = errno;
        close(in);
        errno = err;
        return false;
    }
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = write(out, buf + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            ok = w > 0;
            done += w > 0 ? w : 0;
        }
        if (!ok)
            break;
    }
    ok = ok && fsync(out) == 0;
    int err = errno;
    ok = close(out) == 0 && ok;
    close(in);
    errno = err;
    return ok;
}

// Puts src on the boot partition as dst, whole or not at all: written to
// "<dst>.new", synced, renamed over dst and the folder synced, so a kill or a
// power cut leaves the old file or the new one, never a cut one. The new file
// has the old one's owner and mode (none there: root's, 0644). false on failure.
inline bool ReplaceFile(const std::string &src, const std::string &dst)
{
    int in = UPDTOpenRegular(src.c_str());
    if (in < 0)
        return false;
    kfile::FileRewrite rw;
    bool ok = rw.BeginFixed(dst.c_str(), (dst + ".new").c_str(), false) == 0;
    char buf[65536];
    for (ssize_t n; ok && (n = read(in, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0 && fwrite(buf, 1, size_t(n), rw.Out()) == size_t(n);
    }
    close(in);
    ok = ok && rw.Seal() == 0 && rw.RenameSealed() == 0;
    return ok && updt_unfinished::SyncDir(UPDT_BOOT_MOUNT);
}

// The partition's checksum list replaced whole (a new one is 0644); what a
// killed rewrite of it left behind goes too.
inline bool WriteList(const std::string &text)
{
    kfile::FileRewrite rw;
    const std::string path = OnBoot(CKSUM_LIST_NAME);
    uint32_t err = rw.Open(path.c_str());
    if (err == 0)
        err = rw.Begin();
    else if (rw.Missing())
        err = rw.BeginNew(path.c_str(), 0644);
    return err == 0 && kfile::Put(rw.Out(), text) && rw.Commit() == 0;
}

// The whole of a small regular file; false when it cannot be read. A FIFO
// would be read without end, a link could name anything.
inline bool ReadWhole(const std::string &path, std::string *pText)
{
    int fd = UPDTOpenRegular(path.c_str());
    if (fd < 0)
        return false;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        pText->append(buf, size_t(n));
    close(fd);
    return n == 0;
}

}  // namespace updt_boot
