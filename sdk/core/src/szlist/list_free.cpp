/*
 * Frees the list and its texts, which share one block.
 */
#include <cstdlib>

#include "kest/szlist.h"

void KLIBCSzListFree(KLIBSZLIST *pList)
{
    std::free(pList);
}
