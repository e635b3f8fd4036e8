/*
 * Tells whether one of the paths listed by KESTFSPathEnum is the given path or lies below it: 1 if
 * so, 0 if not, -1 on failure.
 */
#include <cstring>

#include "kest/err.h"
#include "kest/fs.h"

int KESTFSHasMountPoint(const char *szPath)
{
    if (szPath == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KLIBSZLIST *list = KLIBCSzListAlloc(1024);
    if (list == nullptr) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    if (KESTFSPathEnum(nullptr, &list) != 0) {
        KLIBCSzListFree(list);
        KLIB_ERR(ERR_MOUNT_ENUM);
        return -1;
    }
    size_t len = strlen(szPath);
    if (len > 0 && szPath[len - 1] == '/')
        --len;
    int found = 0;
    for (int i = 0; i < list->nItem && !found; ++i) {
        const char *dir = list->items[i];
        // The match must end at a path component, so "/volume1" is not found in "/volume10".
        found = strncmp(dir, szPath, len) == 0 && (dir[len] == '/' || dir[len] == '\0');
    }
    KLIBCSzListFree(list);
    return found;
}
