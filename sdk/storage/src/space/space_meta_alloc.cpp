/*
 * Allocates one zero-filled meta node, so its texts start empty and it links to nothing;
 * KESTSpaceMetaFree releases it.
 */
#include <cstdlib>
#include <syslog.h>

#include "kest/err.h"
#include "kest/space.h"

SPACE_META *KESTSpaceMetaAlloc(void)
{
    auto *pMeta = static_cast<SPACE_META *>(calloc(1, sizeof(SPACE_META)));
    if (pMeta == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to alloc space meta, errno=%m", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
    }
    return pMeta;
}
