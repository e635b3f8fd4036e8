// Helpers shared by the network sources.
#pragma once
#include <net/if.h>
#include <netdb.h>
#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>
#include <unistd.h>

#include "kest/plat_net.h"

namespace knet {

// An existing file that is to hold a secret made root's, of this group and
// mode, before the secret goes in: a rewrite keeps what the file has. The
// file opened as a rewrite opens it (never a FIFO; with fNoLink no link
// followed). False with errno when it cannot be done.
bool FileNarrow(const char *szPath, gid_t gid, mode_t mode, bool fNoLink);

// Every interface name from outside: 1 to 15 bytes, not "." or "..", only
// letters, digits, '.', '_' and '-'. The names become ifcfg file names and
// lines and keys of files that the boot scripts read as shell.
bool IfNameValid(const char *szName);

// The staged interface name of one /proc/net/dev line: the text before the
// first ':' without leading blanks. False for header-like lines without ':',
// names that are no valid interface name, and monitor interfaces ("mon.").
bool ProcNetDevName(std::string_view line, std::string_view *name);

// MTU text: 1 to 5 decimal digits (it is stored between double quotes and
// read back by the boot scripts).
bool MtuTextValid(const char *szMTU);

// One route of /proc/net/route.
struct Route {
    unsigned long dest = 0, gateway = 0, mask = 0;
    unsigned int flags = 0;
};
// A route line: the interface name, then ten fields. False when fewer parse.
bool RouteLineParse(std::string_view line, Route *route);

// getaddrinfo for stream sockets of any family; port -1 asks no service.
// getaddrinfo's result; the list is freed with freeaddrinfo.
int StreamAddrInfo(const char *szHost, int port, struct addrinfo **ppList);

// Hosts passed to nmblookup: 1 to 63 of [A-Za-z0-9._-], not starting with '-'.
bool NmbHostValid(std::string_view host);
// The IPv4 addresses nmblookup printed for host: the first word of every line
// holding host followed by '<', at most 45 characters, kept when it is IPv4 text.
std::vector<std::string> NmbAddrsParse(std::string_view out, std::string_view host);
// Runs /usr/kest/bin/nmblookup <host> and parses its output; nothing for a
// host nmblookup must not see or a tool that cannot run.
std::vector<std::string> NmbLookup(const char *szHost);

// Host lock of the interface files: held shared by readers, exclusive by the
// writers of the resolver file and of a bond's files; released by its bit.
constexpr unsigned kHostShared = 261;
constexpr unsigned kHostExclusive = 262;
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
