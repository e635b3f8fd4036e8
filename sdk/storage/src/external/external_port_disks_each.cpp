/*
 * Calls a function for each disk of one port kind. The kind selects a glob pattern under
 * /sys/block, and KESTExternalDiskPortCheck then judges each match, because five kinds share the
 * sd* pattern and the name alone does not separate them.
 */
#include <cstring>
#include <glob.h>
#include <syslog.h>

#include "external_internal.h"

namespace kext {

int PortDisksEach(const char *szSrc, DISK_PORT_TYPE type, void (*fn)(void *ctx, const char *szName),
                  void *ctx)
{
    const char *pattern = nullptr;
    switch (type) {
    case DISK_PORT_TYPE_KESTBOOT:
        pattern = "/sys/block/kestboot";
        break;
    case DISK_PORT_TYPE_ISD:
        pattern = "/sys/block/isd*";
        break;
    case DISK_PORT_TYPE_INTERNAL:
    case DISK_PORT_TYPE_ESATA:
    case DISK_PORT_TYPE_EUNIT:
    case DISK_PORT_TYPE_USB:
    case DISK_PORT_TYPE_CACHE:
        pattern = "/sys/block/sd*";
        break;
    default:
        syslog(LOG_ERR, "%s:%d disk port type doesn't exist", szSrc, __LINE__);
        return -1;
    }
    glob_t g = {};
    int rc = glob(pattern, 0, nullptr, &g);
    if (rc != 0) {
        if (rc == GLOB_NOSPACE)
            syslog(LOG_ERR, "%s:%d out of memory to alloc glob function when looking for:%s", szSrc,
                   __LINE__, pattern);
        else if (rc == GLOB_ABORTED)
            syslog(LOG_ERR, "%s:%d read error :%s", szSrc, __LINE__, pattern);
        globfree(&g);
        // Finding no match is a normal result and gives 0.
        return rc == GLOB_NOMATCH ? 0 : -1;
    }
    for (size_t i = 0; i < g.gl_pathc; ++i) {
        const char *slash = strrchr(g.gl_pathv[i], '/');
        const char *name = slash != nullptr ? slash + 1 : g.gl_pathv[i];
        // The name points into the glob result, so a callback that wants to keep it must copy it
        // before the walk returns.
        if (KESTExternalDiskPortCheck(name) == type)
            fn(ctx, name);
    }
    // Matches are counted, not calls: four sd disks of which one is on USB give 4 for the USB
    // kind.
    int n = int(g.gl_pathc);
    globfree(&g);
    return n;
}

}  // namespace kext
