/*
 * Accepts a dotted address only if it splits into four parts with a first part of 1 to 223, except
 * 127.
 */
#include "kest/err.h"
#include "kest/net.h"

int KESTNetIsIPAddr(const char *szIP)
{
    int part[4] = {};
    if (KESTNetSepIP(szIP, part) != 4) return 0;
    if (part[0] < 1 || part[0] > 223 || part[0] == 127) {
        KLIB_ERR(ERR_BAD_IP_ADDRESS);
        return 0;
    }
    for (int i = 1; i < 4; ++i) {
        // The cast rejects negatives too: -1 turns into 4294967295.
        if (static_cast<unsigned>(part[i]) > 255) {
            KLIB_ERR(ERR_BAD_IP_ADDRESS);
            return 0;
        }
    }
    return 1;
}
