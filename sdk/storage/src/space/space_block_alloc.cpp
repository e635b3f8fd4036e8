/*
 * Allocates a zeroed block with its RAID list. The caller gets both or null, and releases them
 * with KESTSpaceBlockFree.
 */
#include <cstdlib>
#include <syslog.h>

#include "kest/err.h"
#include "kest/space.h"

KEST_BLOCK *KESTSpaceBlockAlloc(void)
{
    auto *pBlock = static_cast<KEST_BLOCK *>(calloc(1, sizeof(KEST_BLOCK)));
    if (pBlock != nullptr)
        pBlock->raids = KLIBCSzListAlloc(128);
    if (pBlock == nullptr || pBlock->raids == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to alloc KEST_BLOCK, errno=%m", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        free(pBlock);
        return nullptr;
    }
    return pBlock;
}
