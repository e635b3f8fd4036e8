/*
 * Releases value buffers handed out by KLIBCBdbGet; null does nothing.
 */
#include <cstdlib>

#include "bdb_internal.h"

void KLIBCBdbFree(void *pBuf)
{
    free(pBuf);
}
