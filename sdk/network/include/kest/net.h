/* Network interfaces: the list of up interfaces of a class, one interface's
 * VLAN, link and address facts, its configured address, dotted IPv4 text,
 * bonds (link aggregation) and the resolver settings. */
#ifndef KEST_NET_H
#define KEST_NET_H

#include <sys/select.h>

#include "kest/plugin.h"
#include "kest/szhash.h"
#include "kest/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Interface classes of the enumeration (0 and 4 are refused). */
#define KNET_IF_PHYSICAL 1 /* ports: no loopback, point-to-point, bond master, VLAN */
#define KNET_IF_LOGICAL  2 /* no loopback, point-to-point, bond member; VLAN parents removed */
#define KNET_IF_ALL      3 /* any other value: no loopback, point-to-point */

#define SZF_NET_IFCFG_FMT "/etc/sysconfig/network-scripts/ifcfg-%s"
#define SZF_NET_DHCP_INFO_FMT "/etc/dhcpc/dhcpcd-%s.info"

/* One entry of the interface list. */
typedef struct _tag_KLIBNETIFINFO_ {
    char szName[16];            /* at most 15 characters */
    unsigned char hwAddr[6];
    char szAddr[16];            /* dotted IPv4 address */
    int state;                  /* 2 when running (IFF_RUNNING), else 0 */
    int flags;                  /* the kernel's IFF_* word, sign-extended from 16 bits */
    char szMask[20];            /* dotted IPv4 netmask */
} KLIBNETIFINFO;

typedef struct _tag_KESTVLANINFO_ {
    char szName[16];
    char szRealDev[16];
    int vid;
} KESTVLANINFO;

typedef struct _tag_KESTETHINFO_ {
    int speed;  /* 10, 100, 1000 or 10000 Mb/s; -1 for any other value */
    int duplex; /* 0 half, 1 full, -1 other */
    int mtu;    /* -1 when it cannot be read */
} KESTETHINFO;

typedef struct _tag_KESTNETINFO_ {
    int mode;                   /* 0 DHCP, 1 static address */
    int link;                   /* 1 when running */
    char szName[16];
    unsigned char hwAddr[6];
    char szAddr[20];
    char szMask[20];
} KESTNETINFO;

/* ---- Interface enumeration ---- */

/* The up interfaces of the class, sorted by name, at most max; pEntries NULL
 * only counts. The count, or -1. */
int KLIBNetGetInterfaceInfo(KLIBNETIFINFO *pEntries, int max, int iClass);
/* 1 when /sys/class/net/<name>/brport can be read, else 0. */
int NetIsBridgePort(const char *szName);
/* 1 VLAN (record filled), 0 not a VLAN, -1 failure. */
int KESTNetVlanGet(const char *szName, KESTVLANINFO *pInfo);
/* 1 when the name is in the class's list, else 0. */
int KESTNetIsDevTypeMatch(const char *szName, int iClass);
/* 1 when the only logical interface is "bond0", else 0. */
int KESTNetIsBonding(void);
/* 1 and the IPv4 address and netmask (network order) when both are known, else 0. */
int NetIfAddrGet(const char *szName, unsigned int *pAddr, unsigned int *pMask);
/* Speed, duplex and MTU into the caller's record (fields a query does not
 * reach keep their values); 0 or -1. */
int KESTNetGetEthInfo(KESTETHINFO *pInfo, const char *szName);
/* The live MTU; 0 when the query fails; -1 for a bad name or a socket failure. */
int KESTNetGetMTUSetting(const char *szName);
/* Zeroes the record and takes name, hardware address and link from the entry
 * (when given); 0, or -1 for a NULL record. */
int NetInfoInit(KESTNETINFO *pNetInfo, const KLIBNETIFINFO *pEntry);
/* The index-th logical interface, or the one configured with szAddr, with its
 * configured address: 1 found, 0 not found, -1 failure. */
int KESTNetGetCard1(int index, const char *szAddr, KESTNETINFO *pInfo);
/* Mode, address and netmask as configured (ifcfg file or DHCP facts); 0 or -1. */
int KESTNetGetIfIPConfig(const char *szIfname, KESTNETINFO *pNetInfo);
/* The four numbers of dotted text; the number of parts parsed (4 when complete). */
int KESTNetSepIP(const char *szIP, int aIP[4]);
/* 1 for a usable IPv4 host address, else 0. */
int KESTNetIsIPAddr(const char *szIP);

/* ---- Configured address ---- */

/* 1 the configured address is in szBuf, 0 not a logical up interface (buffer
 * zeroed), -1 failure. */
int KESTLnxGetIP(const char *szIfname, char *szBuf, int cbBuf);
/* 1 when BOOTPROTO of the ifcfg file is exactly "dhcp", else 0; a missing
 * BOOTPROTO is written as static. */
int BlKESTLnxIsDHCP(const char *szIfname);

/* ---- Host facts and reachability ---- */

/* One resolved address. */
typedef struct _tag_KESTHOSTADDR_ {
    char szAddr[46];
    int family; /* 2 IPv4, 10 IPv6 */
} KESTHOSTADDR;

/* 2 for IPv4 text, 10 for IPv6 text, else 0. */
int checkDNSIp(const char *szIP);
/* The default gateway as dotted text (empty without a default route); 0, or
 * -1 (a buffer under 16 bytes, an unreadable or malformed routing table). */
int KESTNetDefaultGatewayGet(char *szBuf, int cbBuf);
/* The host name up to its first '.', into 64 bytes: 1 stored, 0 empty, -1 failure. */
int KESTLnxGetHostname(char *szBuf);
/* 1 when a TCP connection to host and port succeeds within the time-out
 * (NetBIOS names through nmblookup), else 0. */
int KESTNetIsConnected(const char *szHost, int port, int timeout);
/* 1 when the socket is in the read or write set and has no pending error, else 0. */
int NetConnectCheck(int sock, fd_set *pRead, fd_set *pWrite, fd_set *pError);
/* The addresses of a host (port -1: none), stored while the array has room; with
 * fCountAll every further address is counted too. The count. */
int KESTNetResolveHostPort(const char *szHost, int port, KESTHOSTADDR *pAddrs, int size, int fCountAll);
int KESTNetResolveHost(const char *szHost, KESTHOSTADDR *pAddrs, int size, int fCountAll);

/* ---- MTU settings ----
 * The MTU is decimal text of 1 to 5 digits; it is kept live in the kernel and
 * as "<ifname>_mtu" in /etc/kestinfo.conf; a VLAN's real device gets both too. */

/* Applies the MTU live when the link runs at 1000 or 10000 Mb/s (then waits
 * 5 s) and stores it in every case; 0, or -1 when the link facts, the live
 * change or the store failed. The installer sets eth0 to "1500" and back. */
int KESTNetSetMTUValue(const char *szMTU, const char *szName);
/* Stores the key, and the VLAN parent's key, under the kestinfo lock; 0 or -1
 * (a failed VLAN query still stores the interface's own key). */
int KESTNetConfSetMTUValue(const char *szMTU, const char *szName);
/* Sets the live MTU, a VLAN's real device first; 0 or -1. */
int KESTNetSetMTUEth(const char *szMTU, const char *szName);

/* ---- Link aggregation ----
 * A bond's members are kept sorted in byte order, without duplicates. Every
 * name goes through the interface-name rule. */

#define KNET_BOND_MAX_SLAVE 32

typedef struct _tag_KESTLINKAGGR_ {
    char szName[16];
    int mode;       /* 0 none (a request: remove), 1 802.3ad, 2 balance-alb, 3 active-backup */
    int fNoPartner; /* 1 when an 802.3ad bond has no LACP partner */
    int cSlave;     /* 0..32 */
    char szSlave[KNET_BOND_MAX_SLAVE][16];
} KESTLINKAGGR;

/* The live bond (mode 0 and no members when the name is no bond); 0 or -1. */
int KESTNetLinkAggrGet(const char *szName, KESTLINKAGGR *pAggr);
/* Pushes the member names of the bond onto the list; their number, or -1. */
int KESTNetLinkAggrPhyGet(const char *szName, KLIBSZLIST **ppList);
/* Adds a member (ERR_BOND_FULL, ERR_SLAVE_EXISTS); 0 or -1. */
int KESTNetLinkAggrOptSlaveAdd(KESTLINKAGGR *pAggr, const char *szSlave);
/* Creates, changes or removes (mode 0) the bond; stops and starts the
 * network around the file changes. A removal takes the current members into
 * the request. 0 or -1 (a failed change puts every file back). */
int KESTNetLinkAggrSet(KESTLINKAGGR *pAggr);
/* Writes the bond's file and its members' files; 0 or -1 (files put back). */
int LinkAggrConfWrite(const KESTLINKAGGR *pAggr);
/* Turns the bond's files back into plain member files; 0 or -1 (files put back). */
int KESTNetLinkAggrConfDel(const KESTLINKAGGR *pAggr);
/* A member's file joining (fJoin, with szBond) or leaving its bond; 0 or -1. */
int KESTNetLinkAggrConfSetSlave(const char *szSlave, int fJoin, const char *szBond);
/* BOOTPROTO "dhcp" into the set hash unless the file's is "static" or "dhcp"
 * (any case); 0 or -1. */
int LinkAggrBootProtoCopy(const char *szFile, KLIBSZHASH **ppSet);
/* The "net/ifname_change" arguments of a create (0) or remove (1); 0 or -1. */
int LinkAggrPluginArgsSet(KLIBPLUGINCOMMONDATA *pData, int change, const KESTLINKAGGR *pAggr, int result);
/* ORIGIN_IFNAME, IFNAME (lists) and RESULT; 0 or -1. */
int NetPluginArgsSet(KLIBPLUGINCOMMONDATA *pData, const char *const *rgszOrigin, int cOrigin,
                     const char *const *rgszNew, int cNew, int result);

/* ---- Resolver settings ---- */
#define SZF_RESOLV_STATIC "/etc/resolv.conf.static"

/* Stages "nameserver\t<address>" (IPv4 or IPv6) and switches to static mode; 0 or -1. */
int KESTNetDnsSet(const char *szDNS);
/* "static" or "auto" into dns_mode, then the update; 0 or -1. */
int KESTNetDnsModeSet(const char *szMode);
/* Replaces /etc/resolv.conf in one step from the source the mode chooses; 0 or -1. */
int KESTNetDnsUpdate(void);

#ifdef __cplusplus
}
#endif

#endif /* KEST_NET_H */
