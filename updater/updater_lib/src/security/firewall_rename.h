// Renaming a firewall rule file to another interface's name.
#pragma once

#include <cerrno>
#include <fcntl.h>

#include "kestcore/move_aside.h"

namespace updtsec {

// 0 when there is no file at szFrom or it was renamed; -1 with errno. Never
// over an existing file: that one holds the other interface's rules.
inline int RenameRuleFile(const char *szFrom, const char *szTo)
{
    // Called without the file too: a rename killed half-way is finished then.
    return kfile::RenameNoReplaceAt(AT_FDCWD, szFrom, AT_FDCWD, szTo) == 0 || errno == ENOENT ? 0 : -1;
}

}  // namespace updtsec
