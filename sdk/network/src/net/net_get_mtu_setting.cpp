/*
 * Asks the kernel for the MTU of an interface. Bad names and socket failures give -1 with an error
 * set, while a refused query gives 0.
 */
#include <cstring>
#include <sys/ioctl.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/net.h"
#include "net_internal.h"

int KESTNetGetMTUSetting(const char *szName)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szName)) return -1;
    if (strnlen(szName, IFNAMSIZ) >= IFNAMSIZ) {
        syslog(LOG_ERR, "%s:%d interface name is too long", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (!KLIB_ARG_OK(knet::IfNameValid(szName))) return -1;
    knet::Socket sock;
    if (!sock.ok()) {
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    ifreq ifr = knet::IfReq(szName);
    // No error is recorded here; KESTNetGetEthInfo sets one when it sees the 0.
    if (ioctl(sock.get(), SIOCGIFMTU, &ifr) != 0) return 0;
    return ifr.ifr_mtu;
}
