/*
 * Resolves a host without a port: -1 asks for no service.
 */
#include "kest/net.h"

int KESTNetResolveHost(const char *szHost, KESTHOSTADDR *pAddrs, int size, int fCountAll)
{
    return KESTNetResolveHostPort(szHost, -1, pAddrs, size, fCountAll);
}
