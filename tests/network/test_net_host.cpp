// Host facts and reachability: the default gateway from the routing table, the
// short host name, TCP reachability with NetBIOS names, and the resolver.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "harness.h"
#include "net_fixture.h"

using namespace netfix;

namespace {

// A TCP listener on 127.0.0.1 at a free port.
struct Listener {
    int fd = -1;
    int port = 0;
    Listener()
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            throw std::runtime_error("listener");
        port = ntohs(a.sin_port);
    }
    ~Listener() { close(fd); }
    // The first byte of the next connection; -1 when none came.
    int FirstByte()
    {
        int c = accept(fd, nullptr, nullptr);
        if (c < 0) return -1;
        unsigned char b = 0xAA;
        int r = recv(c, &b, 1, 0) == 1 ? b : -1;
        close(c);
        return r;
    }
};

// A port nothing listens on.
int ClosedPort()
{
    Listener l;
    return l.port;
}

void NameService()
{
    harness::WriteFile("/etc/nsswitch.conf", "hosts: files\n");
    harness::WriteFile("/etc/host.conf", "multi on\n");
    harness::WriteFile("/etc/resolv.conf", "nameserver 127.0.0.1\n");
    harness::WriteFile("/etc/hosts", "127.0.0.1 localhost nashost\n::1 v6host\n192.0.2.1 multi\n"
                                     "192.0.2.2 multi\n2001:db8::1 multi\n");
}

} // namespace

TEST(NetDefaultGatewayGet, RealRoutes)
{
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(0, KESTNetDefaultGatewayGet(buf, sizeof buf)); // lo only: no default route
    EXPECT_STREQ("", buf);

    harness::MakeInterface("eth0", {"192.168.5.2/24", "", 0, false});
    harness::MakeInterface("eth1", {"10.0.0.2/8", "", 0, false});
    harness::Ip({"route", "add", "default", "dev", "eth1", "metric", "10"}); // no gateway
    EXPECT_EQ(0, KESTNetDefaultGatewayGet(buf, sizeof buf));
    EXPECT_STREQ("", buf);
    harness::Ip({"route", "add", "default", "via", "192.168.5.1", "dev", "eth0", "metric", "20"});
    EXPECT_EQ(0, KESTNetDefaultGatewayGet(buf, sizeof buf));
    EXPECT_STREQ("192.168.5.1", buf);

    ResetErr();
    EXPECT_EQ(-1, KESTNetDefaultGatewayGet(buf, 15)); // a cut address would name another host
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    EXPECT_EQ(-1, KESTNetDefaultGatewayGet(nullptr, 16));
}

TEST(NetDefaultGatewayGet, FixtureTables)
{
    const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    // The kernel prints the address word as the host holds it: "0105A8C0" on a
    // little-endian host, "C0A80501" on the appliance.
    // Under a foreign target's emulator the table is the (little-endian) host
    // kernel's, which the emulator rewrites for the target on every read.
    char gw[9];
    std::snprintf(gw, sizeof gw, "%08X", unsigned(inet_addr("192.168.5.1")));
    if (harness::kEmulated) std::snprintf(gw, sizeof gw, "0105A8C0");
    auto row = [&](const char *dest, const char *flags, const char *mask, const char *tail) {
        return std::string("eth0\t") + dest + "\t" + gw + "\t" + flags + "\t0\t0\t0\t" + mask + tail;
    };
    struct Case {
        const char *what;
        std::string rows;
        int rc;
        const char *gateway;
    } cases[] = {
        {"gateway", row("00000000", "0003", "00000000", "\t0\t0\t0\n"), 0, "192.168.5.1"},
        {"host route skipped", row("0205A8C0", "0007", "FFFFFFFF", "\t0\t0\t0\n"), 0, ""},
        {"not up", row("00000000", "0002", "00000000", "\t0\t0\t0\n"), 0, ""},
        {"nine fields", row("00000000", "0003", "00000000", "\t0\t0\n"), -1, ""},
        {"not numbers", "eth0\tzz\n", -1, ""},
        {"no name and fields", "eth0\n", -1, ""},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The emulator's rewrite drops what it cannot parse.
        if (harness::kEmulated && c.rc != 0) continue;
        std::string fixture = "/run/route" + std::to_string(n++);
        harness::WriteFile(fixture, header + c.rows);
        harness::MountOver(fixture, "/proc/net/route");
        char buf[16] = "x";
        EXPECT_EQ(c.rc, KESTNetDefaultGatewayGet(buf, sizeof buf));
        EXPECT_STREQ(c.gateway, buf);
    }
    if (!harness::kEmulated) {
        EXPECT_TRUE(harness::SyslogContains("Unknow kernel routing table format"));
    }
}

TEST(KESTLnxGetHostname, Cases)
{
    char buf[64];
    struct Case {
        std::string name;
        int rc;
        const char *out;
    } cases[] = {
        {"nas.example.com", 1, "nas"},
        {"nas", 1, "nas"},
        {".example", 0, ""},
        {"", 0, ""},
        {std::string(63, 'a'), 1, nullptr},
        {std::string(64, 'a'), -1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, sethostname(c.name.data(), c.name.size()));
        std::memset(buf, 'x', sizeof buf);
        ResetErr();
        EXPECT_EQ(c.rc, KESTLnxGetHostname(buf));
        if (c.rc >= 0) {
            EXPECT_STREQ(c.out ? c.out : c.name.c_str(), buf);
        } else {
            EXPECT_EQ(ERR_SYSTEM, KLIBCErrGet());
        }
    }
    // A stale ENAMETOOLONG from before changes nothing.
    ASSERT_EQ(0, sethostname("nas2", 4));
    errno = ENAMETOOLONG;
    EXPECT_EQ(1, KESTLnxGetHostname(buf));
    EXPECT_STREQ("nas2", buf);
    EXPECT_EQ(-1, KESTLnxGetHostname(nullptr));
}

TEST(NetIsConnected, LoopbackListenerGetsTheZeroByte)
{
    NameService();
    harness::InstallSmbFakes();
    Listener l;
    EXPECT_EQ(1, KESTNetIsConnected("127.0.0.1", l.port, 2));
    EXPECT_EQ(0, l.FirstByte());
    EXPECT_EQ(1, KESTNetIsConnected("nashost", l.port, 2));
    EXPECT_EQ(0, l.FirstByte());
    EXPECT_TRUE(harness::FakeCalls(harness::SmbToolPath("nmblookup")).empty());
}

TEST(NetIsConnected, ClosedPortAskesNmblookupThenFails)
{
    NameService();
    harness::InstallSmbFakes();
    int port = ClosedPort();
    EXPECT_EQ(0, KESTNetIsConnected("127.0.0.1", port, 1));
    EXPECT_EQ(0, KESTNetIsConnected("nashost", port, 1));
    auto calls = harness::FakeCalls(harness::SmbToolPath("nmblookup"));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"127.0.0.1"}, {"nashost"}}), calls);
}

TEST(NetIsConnected, NameOnlyNmblookupKnows)
{
    NameService();
    harness::InstallSmbFakes();
    Listener l;
    harness::SmbScenario("match nmblookup FILESRV\n"
                         "out querying FILESRV on 192.168.255.255\n"
                         "out 999.1.1.1 FILESRV<00>\n"                                            // no address
                         "out 1111111111111111111111111111111111111111111111.1 FILESRV<00>\n"     // too long
                         "out 127.0.0.2 OTHER<00>\n"                                              // another name
                         "out 127.0.0.1 FILESRV<00>\n");
    EXPECT_EQ(1, KESTNetIsConnected("FILESRV", l.port, 2));
    EXPECT_EQ(0, l.FirstByte());
    KESTHOSTADDR a[4];
    EXPECT_EQ(1, KESTNetResolveHost("FILESRV", a, 4, 0));
    EXPECT_STREQ("127.0.0.1", a[0].szAddr);
    EXPECT_EQ(2, a[0].family);
}

TEST(NetIsConnected, HostsNmblookupMustNotSee)
{
    NameService();
    harness::InstallSmbFakes();
    int port = ClosedPort();
    const std::string longName(64, 'a');
    for (const char *host : {"a;b", "$(touch /tmp/x)", "-A", "a b", "x`id`", longName.c_str(), ""}) {
        EXPECT_EQ(0, KESTNetIsConnected(host, port, 0)) << host;
    }
    EXPECT_TRUE(harness::FakeCalls(harness::SmbToolPath("nmblookup")).empty());
    EXPECT_FALSE(harness::Exists("/tmp/x"));
    EXPECT_EQ(0, KESTNetIsConnected(nullptr, port, 0));
    EXPECT_TRUE(harness::SyslogContains("bad parameter, szHost is NULL"));
    Listener l;
    for (int bad : {0, -1, 65536}) EXPECT_EQ(0, KESTNetIsConnected("127.0.0.1", bad, 0)) << bad;
    EXPECT_EQ(1, KESTNetIsConnected("127.0.0.1", l.port, -5)); // a negative time-out waits 0 s
}

TEST(NetIsConnected, ResettingPeerDoesNotKillTheCaller)
{
    signal(SIGPIPE, SIG_DFL);
    Listener l;
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        while (!stop) {
            int c = accept(l.fd, nullptr, nullptr);
            if (c < 0) continue;
            linger lg{1, 0}; // close with a reset
            setsockopt(c, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
            close(c);
        }
    });
    for (int i = 0; i < 50; ++i) KESTNetIsConnected("127.0.0.1", l.port, 1);
    stop = true;
    KESTNetIsConnected("127.0.0.1", l.port, 1); // wakes the peer's accept
    peer.join();
    SUCCEED(); // still alive
}

TEST(NetConnectCheck, Sets)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    fd_set r, w, e;
    FD_ZERO(&r);
    FD_ZERO(&w);
    FD_ZERO(&e);
    EXPECT_EQ(0, NetConnectCheck(s, &r, &w, &e));
    FD_SET(s, &w);
    EXPECT_EQ(1, NetConnectCheck(s, &r, &w, &e));
    EXPECT_EQ(0, NetConnectCheck(FD_SETSIZE, &r, &w, &e));
    EXPECT_EQ(0, NetConnectCheck(-1, &r, &w, &e));
    close(s);
}

TEST(NetResolveHostPort, FamiliesSizesAndCounting)
{
    NameService();
    harness::InstallSmbFakes();
    KESTHOSTADDR a[4];
    EXPECT_EQ(1, KESTNetResolveHostPort("v6host", 445, a, 4, 0));
    EXPECT_STREQ("::1", a[0].szAddr);
    EXPECT_EQ(10, a[0].family);
    EXPECT_EQ(1, KESTNetResolveHost("nashost", a, 4, 0));
    EXPECT_STREQ("127.0.0.1", a[0].szAddr);
    EXPECT_EQ(2, a[0].family);
    EXPECT_STREQ("", a[1].szAddr); // cleared

    EXPECT_EQ(3, KESTNetResolveHostPort("multi", 80, a, 4, 0));
    EXPECT_EQ(2, KESTNetResolveHostPort("multi", 80, a, 2, 0)); // a small array
    std::strcpy(a[2].szAddr, "untouched");
    EXPECT_EQ(3, KESTNetResolveHostPort("multi", 80, a, 2, 1)); // counts them all
    EXPECT_STRNE("", a[1].szAddr);
    EXPECT_STREQ("untouched", a[2].szAddr); // past the array's size
    EXPECT_EQ(3, KESTNetResolveHostPort("multi", -1, nullptr, 0, 1));
    EXPECT_EQ(0, KESTNetResolveHostPort(nullptr, 80, a, 4, 1));

    // Dotted names are never NetBIOS names.
    EXPECT_EQ(0, KESTNetResolveHost("nowhere.example", a, 4, 0));
    EXPECT_EQ(0, KESTNetResolveHost("nowhere", a, 4, 0)); // nmblookup: no rule, exit 1
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"nowhere"}}),
              harness::FakeCalls(harness::SmbToolPath("nmblookup")));
}

TEST(NetCheckDnsIp, Cases)
{
    EXPECT_EQ(2, checkDNSIp("8.8.8.8"));
    EXPECT_EQ(10, checkDNSIp("2001:db8::1"));
    EXPECT_EQ(0, checkDNSIp("8.8.8"));
    EXPECT_EQ(0, checkDNSIp(""));
    EXPECT_EQ(0, checkDNSIp(nullptr));
}
