/*
 * Makes one meta node from a space's device and a block's description and reuse id, then appends
 * it to the caller's chain. Nothing is returned, so a failure shows only in the log and in a chain
 * without the new node.
 */
#include <cstdio>
#include <syslog.h>

#include "kest/space.h"

void SpaceMetaBuild(const SPACE_INFO *pSpace, const KEST_BLOCK *pBlock, SPACE_META **ppChain)
{
    if (pSpace == nullptr || pBlock == nullptr || ppChain == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        return;
    }
    SPACE_META *meta = KESTSpaceMetaAlloc();
    if (meta == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to alloc space meta, errno=%m", KLIB_SRC, __LINE__);
        return;
    }
    snprintf(meta->name, sizeof meta->name, "%s", pSpace->device);
    snprintf(meta->desc, sizeof meta->desc, "%s", pBlock->desc);
    snprintf(meta->reuse_space_id, sizeof meta->reuse_space_id, "%s", pBlock->reuse_space_id);
    // The chain owns the node only after a successful push; until then it must be freed here.
    if (KESTSpaceMetaPush(ppChain, meta) != 0)
        KESTSpaceMetaFree(meta);
}
