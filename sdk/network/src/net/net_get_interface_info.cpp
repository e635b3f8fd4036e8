/*
 * Lists the network interfaces of a class by reading names from /proc/net/dev and then asking the
 * kernel about each one. Names are staged first, then filtered by flags, VLAN relation and bridge
 * membership; the survivors are filled in, stripped of VLAN parents where the class asks for it,
 * and sorted by name. With a null array the same filter only counts.
 */
#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <new>
#include <netinet/in.h>
#include <string>
#include <sys/ioctl.h>
#include <vector>

#include "kest/err.h"
#include "kest/net.h"
#include "kest/proc.h"
#include "kestcore/file_lines.h"
#include "net_internal.h"

namespace {

struct IfName {
    char sz[IFNAMSIZ];
};

// The names of /proc/net/dev in file order; false when it cannot be read.
bool StageNames(std::vector<IfName> *names)
{
    kfile::LineReader in;
    if (!in.Open("/proc/net/dev")) return false;
    std::string_view line;
    // The first two lines are column headings. A file that ends within them gives an empty list,
    // not an error, unless the read failed.
    for (int header = 0; header < 2; ++header)
        if (!in.Next(&line)) return !in.Failed();
    while (in.Next(&line)) {
        std::string_view name;
        if (!knet::ProcNetDevName(kfile::StripNewline(line), &name)) continue;
        // copy writes no terminator; the zeroed IfName supplies it as long as the name is shorter
        // than IFNAMSIZ.
        IfName n{};
        name.copy(n.sz, name.size());
        names->push_back(n);
    }
    return !in.Failed();
}

// Leaves the output untouched when the interface has no answer to the request, so an interface
// without an address keeps the empty text of a zeroed entry.
void DottedAddr(int sock, unsigned long request, const char *szName, char *out, size_t cb)
{
    ifreq ifr = knet::IfReq(szName);
    if (ioctl(sock, request, &ifr) != 0) return;
    const auto *sin = reinterpret_cast<const sockaddr_in *>(&ifr.ifr_addr);
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) == nullptr) return;
    std::snprintf(out, cb, "%s", text);
}

void FillEntry(int sock, const char *szName, int flags, KLIBNETIFINFO *e)
{
    std::snprintf(e->szName, sizeof e->szName, "%s", szName);
    e->flags = flags;
    // NetInfoInit tests this 2 bit to set its link field.
    e->state = (flags & IFF_RUNNING) ? 2 : 0;
    ifreq ifr = knet::IfReq(szName);
    if (ioctl(sock, SIOCGIFHWADDR, &ifr) == 0) std::memcpy(e->hwAddr, ifr.ifr_hwaddr.sa_data, sizeof e->hwAddr);
    DottedAddr(sock, SIOCGIFADDR, szName, e->szAddr, sizeof e->szAddr);
    DottedAddr(sock, SIOCGIFNETMASK, szName, e->szMask, sizeof e->szMask);
}

int EnumerateInterfaces(KLIBNETIFINFO *pEntries, int max, int iClass)
{
    int vlanLoaded = KLIBCProcModuleIsLoad("8021q");
    if (vlanLoaded < 0) return -1;
    // An interface with any of these flag bits set is left out. The 0x18 part applies to every
    // class; physical adds 0x400 and logical adds 0x800.
    int mask = iClass == KNET_IF_PHYSICAL ? 0x418 : iClass == KNET_IF_LOGICAL ? 0x818 : 0x18;

    std::vector<IfName> names, realDevs;
    if (!StageNames(&names)) return -1;
    knet::Socket sock;
    if (!sock.ok()) return -1;

    int count = 0;
    for (size_t i = 0; i < names.size() && count < max; ++i) {
        const char *name = names[i].sz;
        int flags = 0;
        // An interface can vanish between reading the names and this query; it is skipped, not
        // treated as a failure.
        if (KPlatNetIfFlagsGet(sock.get(), name, &flags) != 0) continue;
        IfName real{};
        if (vlanLoaded == 1 && KPlatNetVlanRealDevGet(sock.get(), name, real.sz, sizeof real.sz) == 0) {
            // Recorded before the up test: a VLAN that is down still hides its parent.
            if (iClass == KNET_IF_LOGICAL) realDevs.push_back(real);
            else if (iClass == KNET_IF_PHYSICAL) continue;
        }
        if (!(flags & IFF_UP) || (flags & mask) || NetIsBridgePort(name)) continue;
        ++count;
        if (pEntries != nullptr) FillEntry(sock.get(), name, flags, &pEntries[count - 1]);
    }
    // The count-only result is taken before VLAN parents are removed, so for the logical class it
    // can exceed what a filled listing returns.
    if (pEntries == nullptr) return count;

    if (realDevs.size() > static_cast<size_t>(count)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
    } else {
        // Removal moves the last entry into the gap: eth0, eth0.5, eth1 with parent eth0 becomes
        // eth1, eth0.5 and count 2. A parent recorded twice, for two VLANs, simply finds no match
        // the second time.
        for (const IfName &real : realDevs) {
            for (int j = 0; j < count; ++j) {
                if (std::strcmp(pEntries[j].szName, real.sz) != 0) continue;
                if (j != count - 1) pEntries[j] = pEntries[count - 1];
                --count;
                break;
            }
        }
    }
    // The removal above disturbs the order; sorting also gives KESTNetGetCard1 a name-ordered list
    // to index.
    std::sort(pEntries, pEntries + count, [](const KLIBNETIFINFO &a, const KLIBNETIFINFO &b) {
        return std::strcmp(a.szName, b.szName) < 0;
    });
    return count;
}

} // namespace

int KLIBNetGetInterfaceInfo(KLIBNETIFINFO *pEntries, int max, int iClass)
{
    if (!KLIB_ARG_OK(0 <= max) || !KLIB_ARG_OK(0 != iClass && 4 != iClass)) return -1;
    try {
        return EnumerateInterfaces(pEntries, max, iClass);
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
