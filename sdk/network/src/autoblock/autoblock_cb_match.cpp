/*
 * Returns 1 on a match, which ends the walk at once.
 */
#include "autoblock_internal.h"

int AutoBlockCbMatch(int, KESTAUTOBLOCKIPREC *pRec, const char **ppIPs)
{
    return kautoblock::AddrEquals(pRec, ppIPs[0]) ? 1 : 0;
}
