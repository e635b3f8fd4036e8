/*
 * Allocates one zero-filled space record; on failure it sets the error code and returns null.
 */
#include <cstdlib>
#include <syslog.h>

#include "kest/err.h"
#include "kest/space.h"

SPACE_INFO *KESTSpaceInfoAlloc(void)
{
    auto *pSpace = static_cast<SPACE_INFO *>(calloc(1, sizeof(SPACE_INFO)));
    if (pSpace == nullptr) {
        syslog(LOG_DEBUG, "%s:%d Failed to alloc space, errno = %m", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
    }
    return pSpace;
}
