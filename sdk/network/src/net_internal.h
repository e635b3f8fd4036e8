// Helpers shared by the network sources.
#pragma once
#include <net/if.h>
#include <string_view>
#include <unistd.h>

#include "kest/plat_net.h"

namespace knet {

// The kernel's rule for interface names: 1 to 15 bytes, not "." or "..", no
// '/', ':', blank or control character.
bool IfNameValid(const char *szName);

// The staged interface name of one /proc/net/dev line: the text before the
// first ':' without leading blanks. False for header-like lines without ':',
// names that are no valid interface name, and monitor interfaces ("mon.").
bool ProcNetDevName(std::string_view line, std::string_view *name);

// Host lock of the interface files: held shared by readers.
constexpr unsigned kHostShared = 261;
constexpr unsigned kHostBit = 0x100;

// An interface-request socket (KPlatNetSocket), closed on scope exit.
class Socket {
public:
    Socket() : fd_(KPlatNetSocket()) {}
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    ~Socket()
    {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    int get() const { return fd_; }

private:
    int fd_;
};

// An ifreq naming a valid interface.
inline ifreq IfReq(const char *szName)
{
    ifreq ifr{};
    for (size_t i = 0; i < sizeof ifr.ifr_name - 1 && szName[i] != '\0'; ++i) ifr.ifr_name[i] = szName[i];
    return ifr;
}

} // namespace knet
