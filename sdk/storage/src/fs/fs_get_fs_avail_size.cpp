/*
 * Returns the bytes available to unprivileged users, or 0 on failure.
 */
#include <sys/statfs.h>

#include "kest/fs.h"

uint64_t KESTFSGetAvailSize(const char *szPath)
{
    struct statfs st;
    if (szPath == nullptr || statfs(szPath, &st) != 0)
        return 0;
    return uint64_t(st.f_bavail) * uint64_t(st.f_bsize);
}
