/*
 * Copies every other record out; a match is dropped and reported as 2.
 */
#include "autoblock_internal.h"

int AutoBlockCbCopyUnlessEqual(int fdOut, KESTAUTOBLOCKIPREC *pRec, const char **ppIPs)
{
    if (kautoblock::AddrEquals(pRec, ppIPs[0])) return 2;
    return kautoblock::OutRecord(fdOut, pRec) ? 0 : -1;
}
