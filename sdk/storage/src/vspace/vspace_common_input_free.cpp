/*
 * Releases the UUID and hash pair that KESTVirtualSpaceCommonInputGet hands out.
 */
#include <cstdlib>

#include "kest/vspace.h"

void KESTVirtualSpaceCommonInputFree(char *szUuid, KLIBSZHASH *pHash)
{
    KLIBCSzHashFree(pHash);
    free(szUuid);
}
