/*
 * Turns a host name into address texts, through getaddrinfo first. When that counts nothing and
 * the name has no '.' or ':', it turns to nmblookup.
 */
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>

#include "kest/net.h"
#include "net_internal.h"

static void StoreAddr(KESTHOSTADDR *out, const char *text, int family)
{
    std::snprintf(out->szAddr, sizeof out->szAddr, "%s", text);
    out->family = family;
}

int KESTNetResolveHostPort(const char *szHost, int port, KESTHOSTADDR *pAddrs, int size, int fCountAll)
{
    if (szHost == nullptr) return 0;
    // Without a usable array nothing may be stored, so size must be 0 before the memset and the
    // loops.
    if (pAddrs == nullptr || size < 0) size = 0;
    if (size > 0) std::memset(pAddrs, 0, sizeof *pAddrs * size_t(size));

    int count = 0;
    addrinfo *list = nullptr;
    if (knet::StreamAddrInfo(szHost, port, &list) == 0) {
        for (addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
            const void *raw = nullptr;
            if (ai->ai_family == AF_INET)
                raw = &reinterpret_cast<const sockaddr_in *>(ai->ai_addr)->sin_addr;
            else if (ai->ai_family == AF_INET6)
                raw = &reinterpret_cast<const sockaddr_in6 *>(ai->ai_addr)->sin6_addr;
            if (raw == nullptr) continue;
            if (count < size) {
                char text[46];
                // An address that gives no text is not counted, so the stored entries stay without
                // gaps.
                if (inet_ntop(ai->ai_family, raw, text, sizeof text) == nullptr) continue;
                StoreAddr(&pAddrs[count], text, ai->ai_family);
            } else if (!fCountAll) {
                // With five addresses and size 2, the result is 2; with fCountAll it is 5, though
                // only two are stored. Callers must not index the array by the result alone.
                break;
            }
            ++count;
        }
        freeaddrinfo(list);
    }
    if (count > 0) return count;

    // A bare name may be a NetBIOS name.
    if (std::strchr(szHost, '.') != nullptr || std::strchr(szHost, ':') != nullptr) return 0;
    for (const std::string &addr : knet::NmbLookup(szHost)) {
        if (count >= size) break;
        StoreAddr(&pAddrs[count++], addr.c_str(), AF_INET);
    }
    return count;
}
