// Shared by the harness's own sources only.
#pragma once

#include <string>
#include <sys/types.h>

namespace harness::detail {

// The harness's own state inside the sandbox (fake records, images, shadows).
inline constexpr const char* kStateDir = "/run/harness";
// The sandbox's host name.
inline constexpr const char* kHostName = "kest-sandbox";

// Throws std::runtime_error "<what>: <strerror(err)>".
[[noreturn]] void Fail(const std::string& what, int err);
[[noreturn]] void Fail(const std::string& what);

// mkdir -p; throws on failure.
void MakeDirs(const std::string& path, mode_t mode = 0755);
std::string DirName(const std::string& path);

// Block device numbers of loop devices, learnt from the host before chroot.
struct LoopGeometry {
    unsigned major = 7;
    unsigned part_shift = 0;
};
extern LoopGeometry g_loop;

// The host's mkfs programs, opened before chroot so that a test's fake of the
// same name never formats the harness's volumes. -1 when missing.
struct MkfsTools {
    int ext4 = -1;
    int vfat = -1;
};
extern MkfsTools g_mkfs;

// The host's ip (iproute2), opened before chroot like the mkfs tools. -1 when missing.
extern int g_ip;

// Prints "cannot build the test sandbox" with the step and errno; false.
bool SetupFailed(const std::string& step);

// Builds the sandbox and enters it. On failure prints the failed step and
// errno to stderr and returns false; the caller must not run any test.
bool EnterSandbox();
// In the test process, after EnterSandbox: drains /dev/log from now on, by a
// thread of its own, or (drainThread false) only when the log helpers are
// asked, for a process that must fork children without a second thread; a
// later call with a thread adds it.
bool StartSandboxLog(bool drainThread = true);
// Enters a new PID namespace whose process 1 builds the sandbox and whose
// process 2 runs the tests: true in process 2. In the calling process it
// returns false once the tests have ended, with the exit code to end with.
bool EnterSandboxWithOwnProcesses(int& exit_code);
// Set by EnterSandboxWithOwnProcesses for the tests: the host's namespaces
// ("mnt:<inode> uts:... ipc:... net:... pid:..."), and the outer process's
// pid, which names what the run leaves on the host (loop device images).
inline constexpr const char* kHostNamespacesVariable = "KEST_HARNESS_HOST_NS";
inline constexpr const char* kRunVariable = "KEST_HARNESS_RUN";
// True inside a sandbox built by EnterSandbox (in this process or a parent);
// otherwise says why not on stderr.
bool InSandbox();

// Under an emulator: where the script that runs this test program through it
// is (inside the sandbox), and writing it once the sandbox is entered; false
// after saying why on stderr.
std::string EmulatorRelayPath();
bool WriteEmulatorRelay(const std::string& emulator, const std::string& program);

// Takes over the datagram socket bound at /dev/log and starts draining it;
// false with errno when it cannot.
bool StartSyslogCapture(int fd, bool drainThread);

}  // namespace harness::detail
