/*
 * Starts a new exports line with the escaped path and leaves it open, so that client entries can
 * follow.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/nfs.h"
#include "nfs/nfs_internal.h"

void NFSPathWrite(FILE *fp, const char *szPath)
{
    if (fp == nullptr || szPath == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        return;
    }
    std::fputc('\n', fp);
    std::string escaped = knfs::EscapedPath(szPath);
    std::fwrite(escaped.data(), 1, escaped.size(), fp);
}
