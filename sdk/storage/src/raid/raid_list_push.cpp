/*
 * Adds an array record to a list, which then owns it; on failure the caller still does and must
 * free it.
 */
#include <cstdlib>
#include <syslog.h>

#include "kest/err.h"
#include "raid_internal.h"

int KESTRAIDListPush(RAID_INFO_LIST **ppList, RAID_INFO *pInfo)
{
    if (ppList == nullptr || pInfo == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    RAID_INFO_LIST *node = static_cast<RAID_INFO_LIST *>(calloc(1, sizeof(RAID_INFO_LIST)));
    if (node == nullptr) {
        syslog(LOG_DEBUG, "%s:%d Failed to allocate, errno=%m", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    node->pInfo = pInfo;
    // The head stays the first array pushed; the others follow newest first.
    if (*ppList == nullptr) {
        *ppList = node;
    } else {
        // Pushing A, B, C gives A, C, B, so *ppList does not change after the first push.
        node->next = (*ppList)->next;
        (*ppList)->next = node;
    }
    return 0;
}
