/*
 * Scans /proc/net/route for the first default route through a gateway and writes that gateway as
 * dotted IPv4 text. A table without one is no error: the result is 0 with an empty string, so a
 * caller must look at the text too.
 */
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/net.h"
#include "kestcore/file_lines.h"
#include "net_internal.h"

int KESTNetDefaultGatewayGet(char *szBuf, int cbBuf)
{
    // A cut address would name another host.
    if (!KLIB_ARG_OK(KLIB_NULL != szBuf) || !KLIB_ARG_OK(INET_ADDRSTRLEN <= cbBuf)) return -1;
    // Clearing first is what leaves the string empty when no route matches.
    std::memset(szBuf, 0, size_t(cbBuf));
    kfile::LineReader in;
    if (!in.Open("/proc/net/route")) {
        int err = errno;
        syslog(LOG_ERR, "%s (%d) Failed to open /proc/net/route, errno=[%s/%d]", KLIB_SRC, __LINE__, strerror(err),
               err);
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    std::string_view line;
    bool header = true;
    while (in.Next(&line)) {
        if (header) {
            header = false;
            continue;
        }
        knet::Route r;
        if (!knet::RouteLineParse(kfile::StripNewline(line), &r)) {
            syslog(LOG_ERR, "%s (%d) Unknow kernel routing table format, errno=[%s/%d]", KLIB_SRC, __LINE__,
                   strerror(errno), errno);
            KLIB_ERR(ERR_BAD_FORMAT);
            return -1;
        }
        // 0x1 is "up" and 0x2 is "gateway"; both must be set, so flags 0x0001 are skipped. Zero
        // destination and mask mark the default route.
        if ((r.flags & 0x3) != 0x3 || r.dest != 0 || r.mask != 0) continue;
        // The table prints the address as the kernel holds it, in network order.
        in_addr a{};
        a.s_addr = static_cast<in_addr_t>(r.gateway);
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &a, text, sizeof text) == nullptr) {
            KLIB_ERR(ERR_SYSTEM);
            return -1;
        }
        std::snprintf(szBuf, size_t(cbBuf), "%s", text);
        return 0;
    }
    // The loop also ends on a read error, which must not pass for "no gateway".
    if (in.Failed()) {
        KLIB_ERR(ERR_READ_FAILED);
        return -1;
    }
    return 0;
}
