/*
 * Calls getaddrinfo with the port as text; fixing the socket type avoids one entry per type for
 * each address.
 */
#include <cstdio>
#include <netdb.h>
#include <sys/socket.h>

#include "net_internal.h"

int knet::StreamAddrInfo(const char *szHost, int port, struct addrinfo **ppList)
{
    char szPort[16];
    std::snprintf(szPort, sizeof szPort, "%d", port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    return getaddrinfo(szHost, port == -1 ? nullptr : szPort, &hints, ppList);
}
