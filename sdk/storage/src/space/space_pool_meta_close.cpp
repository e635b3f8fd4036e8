/*
 * Closes the meta area's descriptor and sets it to -1, so a second call does nothing.
 */
#include <unistd.h>

#include "kest/space.h"

void KESTSpacePoolMetaClose(SPACE_POOL_META *pMeta)
{
    if (pMeta != nullptr && pMeta->fd >= 0) {
        close(pMeta->fd);
        pMeta->fd = -1;
    }
}
