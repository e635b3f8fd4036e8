/*
 * Maps a file system name to its index in kFsNames by exact, case-sensitive comparison. An unknown
 * or NULL name is logged and gives -1.
 */
#include <cstring>
#include <syslog.h>

#include "fs_internal.h"
#include "kest/err.h"
#include "kest/fs.h"

int KESTFSGetFSIdByName(const char *szName)
{
    for (int id = 0; szName != nullptr && id < kfs::kFsNameCount; ++id) {
        if (strcmp(szName, kfs::kFsNames[id]) == 0)
            return id;
    }
    syslog(LOG_ERR, "%s:%d %s is not valid file system name.", KLIB_SRC, __LINE__,
           szName != nullptr ? szName : "NULL");
    return -1;
}
