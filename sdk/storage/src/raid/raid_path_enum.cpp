#include <cstdio>
#include <dirent.h>
#include <glob.h>
#include <syslog.h>

#include "kest/err.h"
#include "raid_internal.h"

int KESTRAIDPathEnum(KLIBSZLIST **ppList)
{
    if (ppList == nullptr || *ppList == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    glob_t g;
    int rc = glob("/sys/block/md*", GLOB_ERR, nullptr, &g);
    // No match is an answer only from a folder that reads: glob passes over
    // a /sys/block that is missing or no folder, which is no list of arrays.
    if (rc == GLOB_NOMATCH) {
        DIR *dir = opendir("/sys/block");
        if (dir != nullptr) {
            closedir(dir);
            return 0;
        }
        rc = GLOB_ABORTED;
    }
    if (rc != 0) {
        syslog(LOG_DEBUG, "%s:%d failed to glob '%s', errno=%m", KLIB_SRC, __LINE__, "/sys/block/md*");
        KLIB_ERR(ERR_UNKNOWN);
        return -1;
    }
    int result = 0;
    for (size_t i = 0; i < g.gl_pathc; ++i) {
        int md = 0;
        if (sscanf(g.gl_pathv[i], "/sys/block/md%d", &md) != 1) {
            syslog(LOG_DEBUG, "%s:%d Failed to parse raid path %s, errno=%m", KLIB_SRC, __LINE__, g.gl_pathv[i]);
            continue;
        }
        char path[32];
        snprintf(path, sizeof path, "/dev/md%d", md);
        // Only a stopped array (0) is left out: one whose state cannot be read
        // goes on to the caller, which reports it rather than losing it.
        if (KESTRAIDIsDetected(path) != 0 && KLIBCSzListPush(ppList, path) < 0) {
            result = -1;
            break;
        }
    }
    globfree(&g);
    return result;
}
