/*
 * Copies a record out unless the null-terminated address list holds it; a dropped one returns 0
 * too.
 */
#include "autoblock_internal.h"

int AutoBlockCbCopyUnlessListed(int fdOut, KESTAUTOBLOCKIPREC *pRec, const char **ppIPs)
{
    for (const char **ip = ppIPs; *ip != nullptr; ++ip)
        if (kautoblock::AddrEquals(pRec, *ip)) return 0;
    return kautoblock::OutRecord(fdOut, pRec) ? 0 : -1;
}
