// Outside text of the network library: /proc/net/dev lines and dotted IPv4
// text. A staged name must be a usable interface name; a quad that passes the
// address test must lie in the ranges it promises.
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
