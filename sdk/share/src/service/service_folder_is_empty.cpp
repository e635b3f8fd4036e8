/*
 * Tells whether a folder holds nothing besides "." and "..", stopping at the first other entry. 1
 * means empty; 0 also covers a missing argument or a folder that cannot be opened, and those two
 * set the error record.
 */
#include <cerrno>
#include <cstring>
#include <dirent.h>

#include "kest/err.h"
#include "kest/service.h"

int ServiceFolderIsEmpty(const char *szPath)
{
    if (szPath == nullptr || *szPath == '\0') {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return 0;
    }
    DIR *d = opendir(szPath);
    if (d == nullptr) {
        KLIB_ERR(errno == ENOTDIR || errno == ENOENT ? ERR_PATH_NOT_FOUND : ERR_UNKNOWN);
        return 0;
    }
    int empty = 1;
    while (const dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            empty = 0;
            break;
        }
    }
    closedir(d);
    return empty;
}
