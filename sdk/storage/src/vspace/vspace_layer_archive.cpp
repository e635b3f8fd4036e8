#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kestcore/file_rewrite.h"
#include "vspace_internal.h"

namespace {

// The status file's bytes into the archive's temporary file; an absent
// status file (no space has layers) gives an empty archive.
uint32_t CopyStatus(FILE *out)
{
    int fd = kvspace::StatusFileOpen(KLIB_SRC, VSPACE_LAYER_STATUS_FILE);
    if (fd < 0)
        return errno == ENOENT ? 0 : (errno == EACCES ? ERR_ACCESS_DENIED : ERR_OPEN_FAILED);
    kfile::Fd in(fd);
    char buf[4096];
    for (;;) {
        ssize_t n = read(in.get(), buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return ERR_READ_FAILED;
        if (n == 0)
            return 0;
        if (fwrite(buf, 1, size_t(n), out) != size_t(n))
            return ERR_WRITE_FAILED;
    }
}

}  // namespace

int VirtualSpaceLayerArchive(void)
{
    // /etc/space exists only after the first map dump.
    if (mkdir("/etc/space", 0700) != 0 && errno != EEXIST) {
        syslog(LOG_ERR, "%s:%d failed to mkdir /etc/space, errno=%m", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_MKDIR_FAILED);
        return -1;
    }
    // Through the rewrite: a power cut leaves the old archive or the new one.
    kfile::FileRewrite rw;
    uint32_t err = rw.Open(VSPACE_LAYER_ARCHIVE_FILE);
    if (err == 0 || rw.Missing())
        err = rw.Missing() ? rw.BeginNew(VSPACE_LAYER_ARCHIVE_FILE, 0644) : rw.Begin();
    if (err == 0)
        err = CopyStatus(rw.Out());
    if (err == 0)
        err = rw.Commit();
    else
        rw.Abort();
    if (err != 0) {
        syslog(LOG_ERR, "%s:%d failed to archive %s to %s (0x%04X)", KLIB_SRC, __LINE__, VSPACE_LAYER_STATUS_FILE,
               VSPACE_LAYER_ARCHIVE_FILE, err);
        KLIB_ERR(err);
        return -1;
    }
    return 0;
}
