// Renaming a firewall rule file to another interface's name.
#pragma once

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

#include "kestcore/move_aside.h"

namespace updtsec {

// 0 when there is no file at szFrom or it was renamed; -1 with errno. Never
// over an existing file: that one holds the other interface's rules.
inline int RenameRuleFile(const char *szFrom, const char *szTo)
{
    struct stat st;
    if (lstat(szFrom, &st) != 0)
        return 0;
    return kfile::RenameNoReplaceAt(AT_FDCWD, szFrom, AT_FDCWD, szTo) == 0 ? 0 : -1;
}

}  // namespace updtsec
