#include "kestcore/move_aside.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <syslog.h>
#include <unistd.h>

namespace kfile {

bool MoveAside(const char *szPath, const char *szSrc, const char *szWhy)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        uint32_t r = 0;
        if (getrandom(&r, sizeof r, GRND_NONBLOCK) != ssize_t(sizeof r))
            r = uint32_t(getpid()) * 2654435761u + uint32_t(attempt);
        char aside[4096];
        if (snprintf(aside, sizeof aside, "%s.%08x", szPath, r) >= int(sizeof aside))
            return false;
        if (RenameNoReplaceAt(AT_FDCWD, szPath, AT_FDCWD, aside) == 0) {
            syslog(LOG_ERR, "%s:%d %s %s, moved aside to %s", szSrc, __LINE__, szPath, szWhy, aside);
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

} // namespace kfile
