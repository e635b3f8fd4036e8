/*
 * Frees slots and texts together, since they share the hash's block.
 */
#include <cstdlib>

#include "kest/szhash.h"

void KLIBCSzHashFree(KLIBSZHASH *pHash)
{
    std::free(pHash);
}
