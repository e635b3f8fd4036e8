/*
 * Tests whether a TCP port on a host accepts a connection within a time limit. The host is first
 * resolved through StreamAddrInfo and each address is tried until one connects; if none does, the
 * addresses from NmbLookup are tried the same way. The timeout applies to each attempt, so a host
 * with several addresses can take a multiple of it.
 */
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/net.h"
#include "net_internal.h"

// One non-blocking connection attempt; on success the zero byte is sent.
static bool ConnectOnce(int family, int type, int protocol, const sockaddr *addr, socklen_t len, int timeout)
{
    int sock = socket(family, type | SOCK_CLOEXEC, protocol);
    if (sock < 0) return false;
    bool ok = false;
    int fl = fcntl(sock, F_GETFL);
    if (fl >= 0 && fcntl(sock, F_SETFL, fl | O_NONBLOCK) == 0) {
        if (connect(sock, addr, len) == 0) {
            ok = true;
        } else if (errno == EINPROGRESS) {
            // poll, not select: a descriptor past FD_SETSIZE would overflow an fd_set.
            pollfd p{sock, POLLIN | POLLOUT, 0};
            int n;
            // A signal restarts the wait with the full timeout, not with what was left of it.
            do n = poll(&p, 1, timeout * 1000);
            while (n < 0 && errno == EINTR);
            int err = 0;
            socklen_t elen = sizeof err;
            // Readiness alone does not mean connected, since a refused connection also wakes poll;
            // SO_ERROR holds the real outcome, and 0 means established.
            if (n == 1 && (p.revents & (POLLIN | POLLOUT)) &&
                getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &elen) == 0 && err == 0) {
                char zero = 0;
                // A peer that resets must not kill the caller with SIGPIPE.
                (void)!send(sock, &zero, 1, MSG_NOSIGNAL);
                ok = true;
            }
        }
    }
    close(sock);
    return ok;
}

int KESTNetIsConnected(const char *szHost, int port, int timeout)
{
    if (szHost == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameter, szHost is NULL", KLIB_SRC, __LINE__);
        return 0;
    }
    if (port < 1 || port > 65535) return 0;
    // A negative poll timeout would wait forever; 0 makes poll check once and return.
    if (timeout < 0) timeout = 0;
    // The cap gives 86,400,000 ms, while anything from 2,147,484 seconds up would overflow a
    // 32-bit int once multiplied by 1000.
    if (timeout > 86400) timeout = 86400; // poll takes milliseconds in an int

    addrinfo *list = nullptr;
    if (knet::StreamAddrInfo(szHost, port, &list) == 0) {
        bool ok = false;
        for (addrinfo *ai = list; ai != nullptr && !ok; ai = ai->ai_next)
            ok = ConnectOnce(ai->ai_family, ai->ai_socktype, ai->ai_protocol, ai->ai_addr, ai->ai_addrlen, timeout);
        freeaddrinfo(list);
        if (ok) return 1;
    }
    // Reached both when resolution failed and when every resolved address refused or timed out.
    for (const std::string &addr : knet::NmbLookup(szHost)) {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(static_cast<uint16_t>(port));
        // Text that is not a dotted IPv4 address is passed over and the next one tried.
        if (inet_pton(AF_INET, addr.c_str(), &sin.sin_addr) != 1) continue;
        if (ConnectOnce(AF_INET, SOCK_STREAM, 0, reinterpret_cast<const sockaddr *>(&sin), sizeof sin, timeout))
            return 1;
    }
    return 0;
}
