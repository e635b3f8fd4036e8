#include "kestcore/move_aside.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <syslog.h>

#include "kestcore/random.h"

namespace kfile {

bool MoveAside(const char *szPath, const char *szSrc, const char *szWhy)
{
    return MoveAside(szPath, szPath, szSrc, szWhy);
}

bool MoveAside(const char *szPath, const char *szName, const char *szSrc, const char *szWhy)
{
    // The names come from the random source only: whoever planted the entry
    // cannot plant the names it would go to as well.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string r = RandomHex(8);
        if (r.empty()) return false;
        char aside[4096];
        if (snprintf(aside, sizeof aside, "%s.%s", szName, r.c_str()) >= int(sizeof aside))
            return false;
        if (RenameNoReplaceAt(AT_FDCWD, szPath, AT_FDCWD, aside) == 0) {
            syslog(LOG_ERR, "%s:%d %s %s, moved aside to %s", szSrc, __LINE__, szName, szWhy, aside);
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

} // namespace kfile
