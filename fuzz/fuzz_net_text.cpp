// Outside text of the network library: /proc/net/dev and /proc/net/route lines,
// nmblookup output and dotted IPv4 text. A staged name must be a usable
// interface name; every nmblookup address must be IPv4 text; a quad that passes
// the address test must lie in the ranges it promises.
#include <algorithm>
#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../sdk/network/src/net_internal.h"
#include "kest/net.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view line(reinterpret_cast<const char *>(data), size);
    std::string_view name;
    if (knet::ProcNetDevName(line, &name)) {
        std::string copy(name);
        if (!knet::IfNameValid(copy.c_str()) || copy.size() != name.size() || copy.find("mon.") != std::string::npos)
            abort();
    }

    knet::Route route;
    knet::RouteLineParse(line, &route);

    // The host name is the first line (at most 63 bytes), the output the rest.
    size_t nl = line.find('\n');
    std::string_view host = line.substr(0, nl == std::string_view::npos ? 0 : std::min<size_t>(nl, 63));
    std::string_view out = nl == std::string_view::npos ? line : line.substr(nl + 1);
    for (const std::string &addr : knet::NmbAddrsParse(out, host)) {
        in_addr a{};
        if (addr.size() > 45 || inet_pton(AF_INET, addr.c_str(), &a) != 1) abort();
    }

    std::string text(line.substr(0, line.find('\0')));
    int part[4] = {0, 0, 0, 0};
    int n = KESTNetSepIP(text.c_str(), part);
    if (n < 0 || n > 4 || (n == 4 && text.size() >= 32)) abort();
    if (KESTNetIsIPAddr(text.c_str()) == 1) {
        if (n != 4 || part[0] < 1 || part[0] > 223 || part[0] == 127) abort();
        for (int i = 1; i < 4; ++i)
            if (part[i] < 0 || part[i] > 255) abort();
    }
    return 0;
}
