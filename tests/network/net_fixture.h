// Fixtures of the network tests: hook files of the platform layer, /sys
// entries, interface configuration files and the error record.
#pragma once

#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "kest/file_lock.h"

#include "harness.h"
#include "kest/err.h"
#include "kest/net.h"
#include "kest/plat_net.h"

namespace netfix {

constexpr unsigned kUntouched = 0x7F00; // a code nothing here sets

inline void ResetErr() { KLIBCErrSetCode(kUntouched); }

// The platform hook's answer for one interface ("vlan eth0 5\nflags 400\n").
inline void Hook(const std::string &name, const std::string &lines)
{
    harness::WriteFile(KPLAT_DIR "/net/" + name, lines);
}

// The emulator of a foreign target does not pass the ethtool request on: there
// the hook answers as the kernel would (veth 10000/full, lo EOPNOTSUPP).
inline void EmulatedEthtool(const std::string &name, const std::string &line, const std::string &more = "")
{
    if (harness::kEmulated) Hook(name, more + line);
}

inline void SocketFaults(const std::string &lines) { harness::WriteFile(KPLAT_DIR "/net/socket_faults", lines); }

// The 8021q module counts as loaded.
inline void VlanModule() { harness::WriteFile("/sys/module/8021q/refcnt", "0\n"); }

inline void BridgePort(const std::string &name)
{
    harness::WriteFile("/sys/class/net/" + name + "/brport/state", "3\n");
}

inline std::string Ifcfg(const std::string &name) { return "/etc/sysconfig/network-scripts/ifcfg-" + name; }
inline std::string DhcpInfo(const std::string &name) { return "/etc/dhcpc/dhcpcd-" + name + ".info"; }

inline std::vector<std::string> Names(const KLIBNETIFINFO *list, int count)
{
    std::vector<std::string> v;
    for (int i = 0; i < count; ++i) v.emplace_back(list[i].szName);
    return v;
}

// The sleeps the platform was asked for, one "s <n>" line each.
inline std::string Sleeps() { return harness::ReadFile(KPLAT_DIR "/sleeps"); }

// A child process holding a named lock (e.g. 262, host exclusive) until the
// holder goes out of scope; held() tells whether the child got it.
class LockHolder {
public:
    explicit LockHolder(unsigned id)
    {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            char c = KLIBCFileLock(id, 5) == 0 ? 'y' : 'n';
            if (write(fds[1], &c, 1) != 1) _exit(1);
            pause();
            _exit(0);
        }
        char c = 0;
        held_ = pid_ > 0 && read(fds[0], &c, 1) == 1 && c == 'y';
        close(fds[0]);
        close(fds[1]);
    }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;
    ~LockHolder()
    {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

} // namespace netfix
