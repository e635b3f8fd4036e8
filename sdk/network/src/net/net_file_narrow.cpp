/*
 * Gives an existing file owner root, the passed group and the passed mode through one open
 * descriptor.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include "kestcore/file_rewrite.h"
#include "net_internal.h"

bool knet::FileNarrow(const char *szPath, gid_t gid, mode_t mode, bool fNoLink)
{
    kfile::Fd fd(kfile::OpenTarget(szPath, O_RDONLY | (fNoLink ? O_NOFOLLOW : 0)));
    // Ownership goes first, because changing it can clear set-id bits that fchmod then puts back.
    return fd.get() >= 0 && fchown(fd.get(), 0, gid) == 0 && fchmod(fd.get(), mode) == 0;
}
