#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/updt.h"
#include "kest/updt_web.h"
#include "kestcore/file_rewrite.h"
#include "step/step_log.h"

namespace {

// The certificate copied into a temporary file beside the new name and renamed
// over it once whole: a full disk or a kill leaves no empty or cut copy. The
// copy gets the old file's mode bits without write bits for others, as cp
// under the usual mask. 0, or -1 with errno.
int CopyWhole(const char *szFrom, const char *szTo)
{
    kfile::Fd src(kfile::OpenReadNoLink(szFrom));
    struct stat st{};
    if (src.get() < 0 || fstat(src.get(), &st) != 0) return -1;
    kfile::FileRewrite rw;
    if (rw.BeginReplace(szTo, st.st_mode & 0755) != 0) return -1;
    char buf[8192];
    for (;;) {
        ssize_t n = read(src.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        if (!kfile::Put(rw.Out(), std::string_view(buf, size_t(n)))) return -1;
    }
    if (rw.Commit() != 0) {
        if (errno == 0) errno = EIO;
        return -1;
    }
    return 0;
}

}  // namespace

int UpdateMoveServerCACert(void)
{
    if (!KLIBCFileIsRegular(UPDT_WEB_SERVER_CA))
        return 0;
    char szCmd[512];
    std::snprintf(szCmd, sizeof szCmd, "/bin/mkdir -p %s", UPDT_WEB_INTERCRT_DIR);
    if (UPDTExecute(szCmd) != 0) {
        UPDT_STEP_ERR("%s failed.(errno:%d/%m)", szCmd, errno);
        return -1;
    }
    std::snprintf(szCmd, sizeof szCmd, "/bin/cp " UPDT_WEB_SERVER_CA " '%s'", UPDT_WEB_INTERCRT_DIR "/server-ca.crt");
    // The old certificate goes only once its copy is made.
    if (CopyWhole(UPDT_WEB_SERVER_CA, UPDT_WEB_INTERCRT_DIR "/server-ca.crt") != 0) {
        UPDT_STEP_ERR("%s failed.(errno:%d/%m)", szCmd, errno);
        return -1;
    }
    UPDTExecute("/bin/rm " UPDT_WEB_SERVER_CA);
    return 0;
}
