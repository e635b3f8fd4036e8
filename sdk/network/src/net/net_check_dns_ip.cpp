/*
 * Tells the family of an address by trying inet_pton for IPv4, then IPv6; 0 means neither.
 */
#include <arpa/inet.h>
#include <netinet/in.h>

#include "kest/net.h"

int checkDNSIp(const char *szIP)
{
    if (szIP == nullptr) return 0;
    unsigned char buf[sizeof(in6_addr)];
    if (inet_pton(AF_INET, szIP, buf) == 1) return AF_INET;
    if (inet_pton(AF_INET6, szIP, buf) == 1) return AF_INET6;
    return 0;
}
