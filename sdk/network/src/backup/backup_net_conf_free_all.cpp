/*
 * Frees an array of network backup records and then the array itself, which must come from malloc.
 */
#include <cstdlib>

#include "kest/backup.h"

void NetBkpConfFreeAll(KESTNETBKPCONF **ppConf, int count)
{
    if (ppConf == nullptr || count < 1) return;
    for (int i = 0; i < count; ++i) {
        KESTNetBkpConfFree(ppConf[i]);
        ppConf[i] = nullptr;
    }
    std::free(ppConf);
}
