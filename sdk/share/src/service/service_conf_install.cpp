#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/fs.h"
#include "kest/service.h"
#include "kestcore/file_lines.h"
#include "kestcore/file_rewrite.h"

namespace {

// The source's bytes into <dir>/<base name> through the rewrite: an existing
// file keeps its mode and owner, a new one gets the source's permission bits,
// and a link at the name is replaced rather than written through.
uint32_t CopyInto(const char *szFile, const char *szDir)
{
    const char *szSlash = std::strrchr(szFile, '/');
    kfile::Buf target;
    if (!target.Assign(szDir) || !target.Append("/") || !target.Append(szSlash ? szSlash + 1 : szFile))
        return ERR_OUT_OF_MEMORY;

    kfile::Fd src(kfile::OpenRead(szFile));
    struct stat st{}, old{};
    if (src.get() < 0 || fstat(src.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ERR_OPEN_FAILED;

    kfile::FileRewrite rw;
    bool there = lstat(target.c_str(), &old) == 0;
    bool regular = there && S_ISREG(old.st_mode);
    // A link goes first: the new file must not be written through it.
    if (there && S_ISLNK(old.st_mode) && unlink(target.c_str()) != 0) return ERR_REMOVE_FAILED;
    uint32_t e = regular ? rw.Start(target.c_str()) : rw.BeginNew(target.c_str(), st.st_mode & 0777);
    if (e != 0) return e;
    char buf[65536];
    for (;;) {
        ssize_t n = read(src.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ERR_READ_FAILED;
        if (n == 0) break;
        if (!kfile::Put(rw.Out(), std::string_view(buf, size_t(n)))) return ERR_WRITE_FAILED;
    }
    return rw.Commit();
}

} // namespace

int KESTServiceConfInstall(const char *szFile, int type)
{
    if (szFile == nullptr || (type != KEST_SERVICE_CONF_SYSTEM && type != KEST_SERVICE_CONF_LOCAL)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const char *szDir = type == KEST_SERVICE_CONF_SYSTEM ? "/usr/kest/etc/services.d" : "/usr/local/etc/services.d";

    if (KESTServiceConfFileVerify(szFile, szDir) == 0) {
        // As "mkdir -p", each missing folder made with exactly 0755.
        if (KESTFSMkdirP(szDir, nullptr, 0, uid_t(-1), gid_t(-1), 0755) != 0) {
            KLIB_ERR(ERR_MKDIR_FAILED);
            syslog(LOG_ERR, "%s:%d mkdir fail for path %s[0x%04X %s:%d]", KLIB_SRC, __LINE__, szDir, KLIBCErrGet(),
                   KLIBCErrGetFile(), KLIBCErrGetLine());
            return -1;
        }
    } else if (KLIBCErrGet() == ERR_NOT_EXIST) {
        syslog(LOG_ERR, "%s:%d Source configure file does not exist (%s)[0x%04X %s:%d]", KLIB_SRC, __LINE__, szFile,
               KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
        return -1;
    } else if (KLIBCErrGet() == ERR_NOT_ALLOWED) {
        KLIB_ERR(ERR_NONE); // installed before: replaced
    } else {
        syslog(LOG_ERR, "%s:%d install configue file fail! (%s)[0x%04X %s:%d]", KLIB_SRC, __LINE__, szFile,
               KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
        return -1;
    }

    if (CopyInto(szFile, szDir) != 0) {
        KLIB_ERR(ERR_COPY_FAILED);
        syslog(LOG_ERR, "%s:%d install configue file fail! (%s)[0x%04X %s:%d]", KLIB_SRC, __LINE__, szFile,
               KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
        return -1;
    }
    return 0;
}
