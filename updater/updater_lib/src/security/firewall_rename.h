// Renaming a firewall rule file to another interface's name.
#pragma once

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace updtsec {

// 0 when there is no file at szFrom or it was renamed; -1 with errno. Never
// over an existing file: that one holds the other interface's rules.
inline int RenameRuleFile(const char *szFrom, const char *szTo)
{
    struct stat st;
    if (lstat(szFrom, &st) != 0)
        return 0;
    return renameat2(AT_FDCWD, szFrom, AT_FDCWD, szTo, RENAME_NOREPLACE) == 0 ? 0 : -1;
}

}  // namespace updtsec
