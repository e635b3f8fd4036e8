/*
 * Adds the names of the disks on one port kind to a list the caller has already allocated, then
 * sorts it. PortDisksEach does the walk and hands each name to PortEnumPushName.
 */
#include <syslog.h>

#include "external_internal.h"
#include "kest/err.h"

namespace {
struct PortEnumPush {
    KLIBSZLIST **ppList;
    bool failed;
};
}

static void PortEnumPushName(void *ctx, const char *szName)
{
    auto *push = static_cast<PortEnumPush *>(ctx);
    // The callback cannot stop the walk, so after a failed push it ignores the remaining names and
    // leaves the flag for the caller to turn into -1.
    if (!push->failed && KLIBCSzListPush(push->ppList, szName) < 0)
        push->failed = true;
}

int KESTExternalDiskPortEnum(DISK_PORT_TYPE type, KLIBSZLIST **ppList)
{
    if (ppList == nullptr || *ppList == nullptr || type == DISK_PORT_TYPE_INVALID) {
        syslog(LOG_ERR, "%s:%d device name list can not be NULL", KLIB_SRC, __LINE__);
        return -1;
    }
    PortEnumPush push = {ppList, false};
    int n = kext::PortDisksEach(KLIB_SRC, type, PortEnumPushName, &push);
    if (n < 0 || push.failed)
        return -1;
    if (n > 0)
        KLIBCSzListSort(*ppList, KLIBSZLIST_SORT_BYTE);
    return 0;
}
