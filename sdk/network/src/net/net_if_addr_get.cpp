/*
 * Fetches the IPv4 address and netmask of an interface as raw 32-bit values in network byte order,
 * returning 1 for both or 0 for neither.
 */
#include <netinet/in.h>
#include <sys/ioctl.h>

#include "kest/net.h"
#include "net_internal.h"

static bool QueryAddr(int sock, unsigned long request, const char *szName, unsigned int *out)
{
    ifreq ifr = knet::IfReq(szName);
    if (ioctl(sock, request, &ifr) != 0) return false;
    *out = reinterpret_cast<const sockaddr_in *>(&ifr.ifr_addr)->sin_addr.s_addr;
    return true;
}

int NetIfAddrGet(const char *szName, unsigned int *pAddr, unsigned int *pMask)
{
    if (pAddr == nullptr || pMask == nullptr || !knet::IfNameValid(szName)) return 0;
    knet::Socket sock;
    if (!sock.ok()) return 0;
    // Results collect in locals, so the caller's values stay untouched if the second query fails
    // after the first succeeded.
    unsigned int addr = 0, mask = 0;
    if (!QueryAddr(sock.get(), SIOCGIFADDR, szName, &addr) || !QueryAddr(sock.get(), SIOCGIFNETMASK, szName, &mask))
        return 0;
    *pAddr = addr;
    *pMask = mask;
    return 1;
}
