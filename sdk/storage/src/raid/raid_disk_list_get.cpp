/*
 * Lists the members of an array by matching the dev-* directories in its sysfs folder and building
 * a record from each. The caller owns the list and frees it with KESTRAIDDiskListFree.
 */
#include <cstdio>
#include <glob.h>
#include <syslog.h>

#include "kest/err.h"
#include "raid_internal.h"

int KESTRAIDDiskListGet(const char *szMdPath, RAID_DISK **ppList)
{
    int md = 0;
    if (ppList == nullptr || !kraid::MdNumberParse(szMdPath, &md)) {
        syslog(LOG_DEBUG, "%s:%d invalide path %s, errno=%m", KLIB_SRC, __LINE__, szMdPath ? szMdPath : "(null)");
        KLIB_ERR(ERR_VOLUME_NOT_EXIST);
        return -1;
    }
    char pattern[64];
    snprintf(pattern, sizeof pattern, "/sys/block/md%d/md/dev-*", md);
    glob_t g;
    int rc = glob(pattern, 0, nullptr, &g);
    // An array without members is a success with a null list, not an error.
    if (rc == GLOB_NOMATCH) {
        *ppList = nullptr;
        return 0;
    }
    if (rc != 0) {
        syslog(LOG_DEBUG, "%s:%d failed to glob '%s', errno=%m", KLIB_SRC, __LINE__, pattern);
        KLIB_ERR(ERR_UNKNOWN);
        return -1;
    }
    RAID_DISK *list = nullptr;
    for (size_t i = 0; i < g.gl_pathc; ++i) {
        RAID_DISK *d = nullptr;
        // An unreadable member is left out and the rest are kept; KESTRAIDDecideStatus then counts
        // it as missing.
        if (KESTRAIDDiskCreate(g.gl_pathv[i], &d) != 0) {
            syslog(LOG_DEBUG, "%s:%d Failed to create disk info from %s ,errno=0X%X", KLIB_SRC, __LINE__,
                   g.gl_pathv[i], KLIBCErrGet());
            continue;
        }
        // Each push goes to the head, so the list runs opposite to glob's sorted order: sda3, sdb3
        // becomes sdb3, sda3.
        KESTRAIDDiskListPush(&list, d);
    }
    globfree(&g);
    *ppList = list;
    return 0;
}
