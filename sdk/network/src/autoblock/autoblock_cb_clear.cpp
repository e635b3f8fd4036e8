/*
 * Zeroes a matching record in place; later walks skip it as empty.
 */
#include <cstring>

#include "autoblock_internal.h"

int AutoBlockCbClear(int, KESTAUTOBLOCKIPREC *pRec, const char **ppIPs)
{
    if (kautoblock::AddrEquals(pRec, ppIPs[0])) std::memset(pRec, 0, sizeof *pRec);
    return 0;
}
