/* Interface requests this kernel may lack: VLAN facts, bond flags, ethtool link
 * facts. Each operation returns 0, or -1 with errno, and issues the real request
 * on the socket from KPlatNetSocket (an IPv4 datagram socket).
 *
 * Off the appliance, a file KPLAT_DIR "/net/<ifname>" answers for that interface
 * instead, one operation a line (an operation without its line is the real one):
 *   vlan <realdev> <vid or ->   a VLAN on realdev; "-" fails the id query (EINVAL)
 *   flags <hex>                 bits ORed into the real flags (IFF_MASTER 0x400,
 *                               IFF_SLAVE 0x800)
 *   ethtool <speed> <duplex>    or "ethtool errno <n>": the request fails with n
 * KPLAT_DIR "/net/socket_faults": each line "<n> <errno>" makes the n-th socket
 * from now on fail with that errno, then goes away (the counts left are written
 * back). Every call is appended to KPLAT_DIR "/net.calls" as "<op> <ifname>"
 * (op: socket, flags, vlan_realdev, vlan_id, ethtool; socket has no name). */
#ifndef KEST_PLAT_NET_H
#define KEST_PLAT_NET_H

#include "kest/plat_time.h" /* KPLAT_DIR */

#ifdef __cplusplus
extern "C" {
#endif

/* An IPv4 datagram socket (close-on-exec) for interface requests; -1 with errno. */
int KPlatNetSocket(void);
/* SIOCGIFFLAGS: the flag word, sign-extended from its 16 bits. */
int KPlatNetIfFlagsGet(int sock, const char *szName, int *pFlags);
/* SIOCGIFVLAN, command 8: the name of the VLAN's real device, cut to cbBuf - 1
 * bytes and terminated. Fails for an interface that is no VLAN. */
int KPlatNetVlanRealDevGet(int sock, const char *szName, char *szBuf, int cbBuf);
/* SIOCGIFVLAN, command 9: the VLAN id. */
int KPlatNetVlanIdGet(int sock, const char *szName, int *pVid);
/* SIOCETHTOOL, ETHTOOL_GSET: speed in Mb/s (-1 unknown) and duplex (0 half,
 * 1 full, another value unknown) as the driver reports them. */
int KPlatNetEthtoolGet(int sock, const char *szName, int *pSpeed, int *pDuplex);

#ifdef __cplusplus
}
#endif

#endif /* KEST_PLAT_NET_H */
