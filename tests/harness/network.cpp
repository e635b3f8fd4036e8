// Real network interfaces for tests: veth pairs whose peers live in a second
// network namespace, made with the host's ip.
#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"
#include "harness_internal.h"

namespace harness {

using detail::Fail;

namespace {

// The peer namespace, made on first use; kept alive by this descriptor.
int PeerNamespace()
{
    static int ns = -1;
    if (ns >= 0)
        return ns;
    int ready[2], release[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0)
        Fail("pipe for the peer namespace", errno);
    pid_t pid = fork();
    if (pid < 0)
        Fail("fork for the peer namespace", errno);
    if (pid == 0) {
        close(ready[0]);
        close(release[1]);
        char c = unshare(CLONE_NEWNET) == 0 ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1)
            _exit(1);
        (void)!read(release[0], &c, 1);
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char c = 0;
    bool ok = read(ready[0], &c, 1) == 1 && c == 'y';
    if (ok)
        ns = open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    int err = errno;
    close(ready[0]);
    close(release[1]);
    waitpid(pid, nullptr, 0);
    if (!ok || ns < 0)
        Fail("make the peer network namespace", ok ? err : EPERM);
    return ns;
}

// Runs ip; in the peer namespace when asked. The peer namespace is fd 3 of the
// child, so "/proc/self/fd/3" names it to ip. ip's message, or "" on success.
std::string RunIp(const std::vector<std::string>& args, bool in_peer, bool need_peer_fd)
{
    if (detail::g_ip < 0)
        Fail("ip (iproute2) is not installed");
    int peer = (in_peer || need_peer_fd) ? PeerNamespace() : -1;
    std::string log = std::string(detail::kStateDir) + "/ip.log";
    std::vector<std::string> all = {"ip"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        Fail("fork for ip", errno);
    if (pid == 0) {
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)
            _exit(126);
        int ip = detail::g_ip;
        if (ip == 3 && (ip = fcntl(3, F_DUPFD_CLOEXEC, 10)) < 0)
            _exit(126);
        if (peer >= 0 && (peer == 3 ? fcntl(3, F_SETFD, 0) : dup2(peer, 3)) < 0)
            _exit(126);
        if (in_peer && setns(3, CLONE_NEWNET) != 0)
            _exit(126);
        fexecve(ip, argv.data(), environ);
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            Fail("wait for ip", errno);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return "";
    std::string message = ReadFile(log);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message.empty() ? "ip failed with status " + std::to_string(status) : message;
}

void MustIp(const std::vector<std::string>& args, bool in_peer = false, bool need_peer_fd = false)
{
    std::string message = RunIp(args, in_peer, need_peer_fd);
    if (!message.empty()) {
        std::string line = "ip";
        for (const std::string& a : args)
            line += " " + a;
        Fail(line + ": " + message);
    }
}

// The kernel sets IFF_RUNNING a moment after the carrier changes (link watch):
// waits until the interface shows the wanted state.
void WaitRunning(const std::string& name, bool running)
{
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        Fail("socket", errno);
    for (int i = 0; i < 500; ++i) {
        ifreq ifr{};
        std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
        if (ioctl(sock, SIOCGIFFLAGS, &ifr) != 0) {
            int err = errno;
            close(sock);
            Fail("flags of " + name, err);
        }
        if (bool(ifr.ifr_flags & IFF_RUNNING) == running) {
            close(sock);
            return;
        }
        usleep(10000);
    }
    close(sock);
    Fail(name + (running ? " did not start running" : " kept running"));
}

}  // namespace

void Ip(const std::vector<std::string>& args)
{
    MustIp(args);
}

void MakeInterface(const std::string& name, const InterfaceOptions& options)
{
    // An index apart from the peer's: the kernel then reports carrier changes
    // at once instead of up to a second later (equal indexes look like a
    // device without a lower link, whose events wait).
    static int made = 0;
    std::string index = std::to_string(100 + made++);
    MustIp({"link", "add", name, "index", index, "type", "veth", "peer", "name", name, "netns", "/proc/self/fd/3"},
           false, true);
    MustIp({"link", "set", name, "up"}, true);
    std::vector<std::string> set = {"link", "set", name};
    if (!options.hwaddr.empty())
        set.insert(set.end(), {"address", options.hwaddr});
    if (options.mtu != 0)
        set.insert(set.end(), {"mtu", std::to_string(options.mtu)});
    if (set.size() > 3)
        MustIp(set);
    if (!options.address.empty())
        MustIp({"addr", "add", options.address, "dev", name});
    if (!options.down) {
        MustIp({"link", "set", name, "up"});
        WaitRunning(name, true);
    }
}

void SetCarrier(const std::string& name, bool on)
{
    MustIp({"link", "set", name, on ? "up" : "down"}, true);
    WaitRunning(name, on);
}

std::string MakeLink(const std::string& kind, const std::string& name, const std::string& parent)
{
    std::vector<std::string> args;
    if (kind == "tun")
        args = {"tuntap", "add", "dev", name, "mode", "tun"};
    else if (kind == "macvlan")
        args = {"link", "add", "link", parent, "name", name, "type", "macvlan"};
    else
        args = {"link", "add", name, "type", kind};
    std::string message = RunIp(args, false, false);
    if (!message.empty()) {
        // What the kernel lacks is a reason to skip; anything else is a fault.
        if (message.find("Unknown device type") != std::string::npos ||
            message.find("Operation not supported") != std::string::npos ||
            message.find("No such device") != std::string::npos ||
            message.find("No such file or directory") != std::string::npos)
            return message;
        Fail("make " + kind + " " + name + ": " + message);
    }
    MustIp({"link", "set", name, "up"});
    return "";
}

}  // namespace harness
