/*
 * Answers 1 when an absolute path leads, through symbolic links too, to a folder, 0 when it is
 * absent or something else, and -1 on errors.
 */
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "kest/err.h"
#include "kest/share.h"

int KESTShareCheckFolderState(const char *szPath)
{
    if (szPath == nullptr || std::strlen(szPath) < 2 || szPath[0] != '/') {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    struct stat st{};
    if (stat(szPath, &st) != 0) return errno == ENOENT ? 0 : -1;
    return S_ISDIR(st.st_mode) ? 1 : 0;
}
