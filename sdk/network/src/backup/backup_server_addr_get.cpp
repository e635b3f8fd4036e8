/*
 * Finds the current addresses of a backup server from its stored name and address. With both
 * given, the stored address is kept if the machine there answers with that NetBIOS name, if the
 * name does not resolve, or if it is among the resolved addresses. Otherwise the resolved
 * addresses are returned.
 */
#include <arpa/inet.h>
#include <cstdio>
#include <new>
#include <string>
#include <strings.h>

#include "backup_util_internal.h"
#include "kestcore/proc_run.h"
#include "kest/backup.h"
#include "kest/net.h"

namespace {

// Writes the address to the first slot and returns 1, the number of entries the caller may read.
int KeepAddr(KESTHOSTADDR *pAddrs, const char *szAddr)
{
    std::snprintf(pAddrs[0].szAddr, sizeof pAddrs[0].szAddr, "%s", szAddr);
    pAddrs[0].family = checkDNSIp(szAddr);
    return 1;
}

// The NetBIOS name the address answers with; empty when there is none. Only
// IPv4 text reaches the tool, as one argument.
std::string NetbiosNameOf(const char *szAddr)
{
    struct in_addr in;
    if (inet_pton(AF_INET, szAddr, &in) != 1) return {};
    // Running out of memory counts as no name, so the caller goes on to resolve the host.
    try {
        kproc::RunSpec job;
        job.szProg = "/usr/kest/bin/nmblookup";
        job.argv = {"nmblookup", "-A", szAddr};
        job.ulSec = 30;
        kproc::RunResult r = kproc::RunCapture(job);
        if (r.status < 0 || r.status == 255) {
            BkpSyslog(0, 0, "%s:%d nmblookup_r: popen error", KLIB_SRC, __LINE__);
            return {};
        }
        std::string name;
        kbkp::NmbStatusNameParse(r.out, &name);
        return name;
    } catch (const std::bad_alloc &) {
        return {};
    }
}

}  // namespace

int KESTBkpServerAddrGet(const char *szServer, const char *szAddr, KESTHOSTADDR *pAddrs, int size)
{
    bool fName = szServer != nullptr && *szServer != '\0';
    bool fAddr = szAddr != nullptr && *szAddr != '\0';
    if ((!fName && !fAddr) || pAddrs == nullptr || size < 1) return 0;
    if (!fName) return KeepAddr(pAddrs, szAddr);
    if (!fAddr) return KESTNetResolveHost(szServer, pAddrs, size, 0);
    std::string nb = NetbiosNameOf(szAddr);
    if (!nb.empty() && strcasecmp(nb.c_str(), szServer) == 0) return KeepAddr(pAddrs, szAddr);
    int n = KESTNetResolveHost(szServer, pAddrs, size, 0);
    // Zero results fall back to the stored address, while a negative result is passed on as an
    // error.
    if (n == 0) return KeepAddr(pAddrs, szAddr);
    if (n < 0) return n;
    // The size test keeps the scan inside pAddrs even if n is larger. On a match the stored
    // address overwrites slot 0 and the count drops to 1.
    for (int i = 0; i < n && i < size; ++i)
        if (strcasecmp(pAddrs[i].szAddr, szAddr) == 0) return KeepAddr(pAddrs, szAddr);
    return n;
}
