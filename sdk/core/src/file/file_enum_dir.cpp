/*
 * Pushes the names of a directory's entries onto the caller's list, filtered first by file type
 * and then by an optional pattern. The result is the list's item count, so items already in it on
 * entry are counted too.
 */
#include <dirent.h>
#include <string_view>
#include <sys/stat.h>

#include "kestcore/file_lines.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/szlist.h"

int KLIBCFileEnumDir(const char *szDir, const char *szPattern, KLIBSZLIST **ppList, int flags)
{
    if (szDir == nullptr || ppList == nullptr || *ppList == nullptr || flags < 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    DIR *dir = opendir(szDir);
    if (dir == nullptr) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    bool dirs = flags & KLIB_FILE_ENUM_DIR, files = flags & KLIB_FILE_ENUM_REG;
    // Neither type flag means both; other kinds, such as sockets and devices, are still left out
    // by the test below.
    if (!dirs && !files) dirs = files = true;
    while (dirent *e = readdir(dir)) {
        std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        struct stat st{};
        // Links are followed; an entry that cannot be stat'ed (a dangling link) is left out.
        if (fstatat(dirfd(dir), e->d_name, &st, 0) != 0) continue;
        if (!(S_ISDIR(st.st_mode) ? dirs : S_ISREG(st.st_mode) && files)) continue;
        bool oom = false;
        if (szPattern != nullptr && !kfile::LineMatches(name, szPattern, flags, &oom)) continue;
        KLIBCSzListPush(ppList, e->d_name);
    }
    closedir(dir);
    return (*ppList)->nItem;
}
