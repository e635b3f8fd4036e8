/*
 * Tells whether a pending connect succeeded: the socket must be in the read or write set, and
 * SO_ERROR must be 0, as a refused connect also makes it ready.
 */
#include <sys/socket.h>

#include "kest/net.h"

int NetConnectCheck(int sock, fd_set *pRead, fd_set *pWrite, fd_set *pError)
{
    (void)pError;
    // FD_ISSET past FD_SETSIZE reads beyond the set.
    if (sock < 0 || sock >= FD_SETSIZE) return 0;
    if (!(pRead != nullptr && FD_ISSET(sock, pRead)) && !(pWrite != nullptr && FD_ISSET(sock, pWrite))) return 0;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return 0;
    return err == 0 ? 1 : 0;
}
