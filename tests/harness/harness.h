// Helpers for tests. Every test runs alone in its own process inside the sandbox
// the shared main builds (private mount, UTS, IPC, network and PID namespaces, a
// copy-on-write root, fresh /dev and /proc, own /sys, chroot), so tests use the
// system's real absolute paths and everything they write vanishes with the
// process. The test process is process 2 of its namespace; process 1, the
// harness's, reaps orphans, and only the sandbox's processes are visible.
//
// A helper that cannot do what it is asked throws std::runtime_error; the test
// stops there and gtest reports the message.
//
// A guard, not #pragma once: the test programs' precompiled header includes
// this file by its include folder, and gcc may not match that with the tests'
// own include of it by another path.
#ifndef KEST_TEST_HARNESS_H
#define KEST_TEST_HARNESS_H

#include <string>
#include <string_view>
#include <sys/types.h>
#include <sys/utsname.h>
#include <vector>

namespace harness {

// Writes the whole file (replacing any), parent directories created; then sets
// mode and owner.
void WriteFile(const std::string& path, std::string_view content, mode_t mode = 0644, uid_t uid = 0,
               gid_t gid = 0);
// The whole file; "" when it is missing or unreadable.
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

// Binds a fixture file or folder over target (e.g. /proc/mdstat). A missing target
// is created; where its folder cannot hold new entries (/proc, /proc/sys/...), that
// folder is first replaced by a tmpfs of symbolic links to its old entries. For
// /proc itself those are the entries of the moment: processes started later have
// no /proc/<pid> in that test (/proc/self keeps working).
// A /proc/net/<name> target (the kernel's route, dev, bonding ... tables): the
// test process's own /proc/<pid>/net becomes a tmpfs holding links to the real
// entries plus the fixture. Only this process sees it; its children see the
// kernel's tables.
void MountOver(const std::string& fixture, const std::string& target);

struct FakeAnswer {
    int exit_code = 0;
    std::string out;     // printed to stdout (no NUL bytes)
    std::string err;     // printed to stderr (no NUL bytes)
    std::string script;  // sh code run first, with the call's "$@" (side effects)
};
// A fake program at an absolute path (anything there, even a symbolic link, is
// replaced; the link's target is left alone). Calls are recorded from now on.
void InstallFake(const std::string& path, const FakeAnswer& answer = {});
// argv[1..] of every call of the fake at path, in order; empty when never called.
// With stdin_texts, what each call read on its stdin is appended there, in the
// same order ("" for a terminal or /dev/null).
std::vector<std::vector<std::string>> FakeCalls(const std::string& path,
                                                std::vector<std::string>* stdin_texts = nullptr);

// ---- Service control scripts ----
// A fake service script: name alone ("S99ftpd.sh") is put under
// /usr/kest/etc/rc.d/, an absolute path (a tool such as /usr/bin/killall) where
// it says. Besides its own FakeCalls record, every call is appended to one log
// shared by all such fakes, as "<name> <arg1> <arg2>..." joined by single blanks
// (the base name for rc.d scripts, the whole path for others).
void InstallRcScript(const std::string& name, const FakeAnswer& answer = {});
// A script that only exits with the status.
void InstallRcScript(const std::string& name, int exit_code);
// The shared log in call order; empty when nothing was called.
std::vector<std::string> RcCalls();
// The path a name given to InstallRcScript stands for.
std::string RcScriptPath(const std::string& name);

// ---- SMB suite fakes ----
// The tools /usr/kest/bin/{net,wbinfo,nmblookup} and /usr/kest/sbin/kinit lie
// outside the system. How the code calls them (for every caller):
//  - argv only, never a shell; every outside value (workgroup, realm, SID,
//    server, address) is one word, refused when it starts with '-' or holds a
//    control character;
//  - "> file": the caller opens the file (O_NOFOLLOW, truncated, created 0644)
//    and hands it to the child; piped output comes through kproc::RunCapture;
//  - credentials never on argv or in the environment: net gets "-A <file>"
//    (mkstemp, 0600, lines "username = ", "password = " and, when known,
//    "domain = "; removed once the child ended; values with CR or LF refused);
//    kinit gets the password and a newline on stdin, "<user>@<realm>" on argv,
//    its stderr read through fdErr, stdout on /dev/null; "-P" calls unchanged;
//  - exit 0 is success; 255 (could not run) and a signal are failures.
// InstallSmbFakes() installs the four tools as sh scripts sharing one engine
// (no built program, so foreign-target runs exec them without an emulator).
// SmbScenario(text) sets what they answer; the scenario is read afresh on each
// call. Rules are tried in order; '#' lines and blank lines are ignored:
//   match <glob>    starts a rule: fnmatch over the call line, the tool name and
//                   its arguments joined by single blanks ("net ads info -w EX")
//   exit <n>        exit status (default 0)
//   out <text>      one stdout line (\t \n \\ escapes; newline added)
//   outfile <path>  a fixture's bytes, after the out lines
//   err <text>      one stderr line (same escapes)
//   times <n>       answers its first n matching calls only (counted under flock)
//   hold <path>     waits up to 10 s for the path to exist, then answers
// No matching rule: exit 1 and "smb fake: no rule for: <call line>" on stderr.
// Unlinking a tool makes it one that cannot be started.
void InstallSmbFakes();
void SmbScenario(const std::string& text);
// "/usr/kest/bin/net" for "net", "/usr/kest/sbin/kinit" for "kinit" ...
std::string SmbToolPath(const std::string& tool);
struct SmbCall {
    std::vector<std::string> argv;  // argv[1..]
    std::string stdin_text;
    bool auth = false;              // an "-A <file>" that existed at call time
    unsigned auth_mode = 0;         // its permission bits
    std::string auth_text;          // its content
};
// Every call of the tool ("net" ...), in order.
std::vector<SmbCall> SmbCalls(const std::string& tool);

// Texts the code (and its child processes) sent to /dev/log so far, in order,
// without the "<pri>timestamp tag[pid]: " header and trailing newlines.
std::vector<std::string> SyslogLines();
bool SyslogContains(std::string_view text);
struct SyslogRecord {
    int priority = 0;  // facility | level, e.g. LOG_USER | LOG_ERR
    std::string tag;   // ident, with "[pid]" when sent
    std::string text;  // as in SyslogLines()
};
std::vector<SyslogRecord> SyslogRecords();

// A real file system of the given type ("ext4" or "vfat"; "ext2" and "ext3" too)
// on a loop device, mounted at mount_point (made when missing). Throws when the
// kernel cannot mount the type (no "vfat" in /proc/filesystems on some hosts).
void MakeVolume(const std::string& mount_point, const std::string& fstype, unsigned megabytes = 16);

// A tmpfs of the given size mounted at mount_point (made when missing) under the
// source name the mount table shows (e.g. "/dev/md2"). Empty, it reports exactly
// its size free (kilobytes a multiple of 4). tmpfs reports the ext3 type code.
void MountTmpfs(const std::string& source, const std::string& mount_point, unsigned kilobytes,
                bool read_only = false);

// A disk of the given size (MB) on a loop device that stays attached for the
// test process's life, formatted "ext2", "ext4" or "vfat" ("" leaves it
// blank), its root filled with a copy of seed_dir (when not ""), and a block
// node at `node` (e.g. "/dev/kestboot2") for it. Nothing is mounted. Returns the
// loop device's path.
std::string MakeBlockDevice(const std::string& node, const std::string& fstype, unsigned megabytes,
                            const std::string& seed_dir = "");

// ---- Network interfaces ----
// The test's network namespace starts with lo alone. Interfaces are real: each
// is a veth whose peer (of the same name) lives in a second namespace the
// harness holds for the test, so the test sees only the names it made.
struct InterfaceOptions {
    std::string address;  // "192.168.1.5/24"; empty: none
    std::string hwaddr;   // "00:11:32:aa:bb:cc"; empty: the kernel's choice
    int mtu = 0;          // 0: the kernel's 1500
    bool down = false;    // left down (administratively)
};
void MakeInterface(const std::string& name, const InterfaceOptions& options = {});
// Brings the peer up or down: the interface is RUNNING while its peer is up.
void SetCarrier(const std::string& name, bool on);
// A link of another kind, up: "tun" (point-to-point), "macvlan" over parent,
// "bridge". "" when made; the kernel's message when it lacks the kind (the
// test then skips); throws on other failures.
std::string MakeLink(const std::string& kind, const std::string& name, const std::string& parent = "");
// Runs ip with the arguments in the test's namespace ("route", "add", ...);
// throws with ip's message when it fails.
void Ip(const std::vector<std::string>& args);

// ---- Stub libraries ----
// Copies a built stand-in of a vendor library (tests/stubs) to where the code
// loads it with dlopen (e.g. /lib/libkestsmtp.so), mode 0755.
void InstallStubLibrary(const std::string& built, const std::string& target);

// ---- HTTP peer ----
// A web server on 127.0.0.1 (a port of its own) in a thread of the test: it
// serves one connection per configured reply, in order, then stops; each
// accept waits at most 10 s. Plain HTTP, or TLS with a certificate of
// tests/data/tls ("leaf": signed by the test CA ca.crt, for IP 127.0.0.1;
// "self": self-signed). A request is read whole (Content-Length or chunked
// body), "Expect: 100-continue" answered first, then the reply is sent with
// "Connection: close". A connection whose TLS handshake fails uses up its
// reply and records nothing. Only the test's namespace can reach it.
//
//     harness::HttpStub stub({{500, "busy\n"}, {200, "ok\n"}}, "leaf");
//     ... "https://127.0.0.1:" + std::to_string(stub.Port()) + "/" ...
//     auto reqs = stub.Requests();   // waits for the thread to finish
struct HttpRequest {
    std::string line;                  // "POST /event.php HTTP/1.1"
    std::vector<std::string> headers;  // "Name: value", as sent
    std::string body;                  // decoded from chunks when chunked
};
class HttpStub {
public:
    struct Reply {
        int status = 200;
        std::string body;
    };
    explicit HttpStub(std::vector<Reply> replies, const std::string& tls = "");
    ~HttpStub();
    HttpStub(const HttpStub&) = delete;
    HttpStub& operator=(const HttpStub&) = delete;
    int Port() const { return port_; }
    // Waits until every reply is used up (or an accept timed out).
    std::vector<HttpRequest> Requests();

private:
    void Serve();
    std::vector<Reply> replies_;
    std::string tls_;
    int fd_ = -1;
    int port_ = 0;
    std::vector<HttpRequest> requests_;
    void* thread_ = nullptr;  // std::thread, kept out of this header
};
// Installs the test CA (tests/data/tls/ca.crt) as the sandbox's trust store
// /etc/ssl/certs/ca-certificates.crt.
void TrustTestCa();

// The project source folder (fixtures are under tests/data).
std::string SourceDir();
// The build folder (bound into the sandbox read-only when it lies under /tmp).
std::string BinaryDir();
// A file the build made, named relative to the build folder: the build passes
// relative names only, so that no compile line carries the clone's path and a
// clone at another path reuses the compiler cache.
const char* BuiltFile(const char* szRelative);

// True when the tests run under an emulator: qemu-user for a foreign target,
// or a 32-bit x86 program that a host without 32-bit support hands to one
// (the emulator names its own machine, a 64-bit kernel says x86_64).
// A test that cannot run there for a reason outside the project (a request the
// emulator does not pass on) skips that part with the reason.
namespace detail {
inline bool RunsEmulated()
{
#if defined(KEST_TEST_EMULATOR)
    return true;
#elif defined(__i386__)
    struct utsname u {};
    return uname(&u) == 0 && std::string_view(u.machine) != "x86_64";
#else
    return false;
#endif
}
}  // namespace detail
inline const bool kEmulated = detail::RunsEmulated();

// True under AddressSanitizer, where system calls and copies cost several
// times more: loops of kills and races take fewer rounds there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// The appliance's kernel, as far as system calls go: from now on every call
// newer than Linux 2.6.32 fails with ENOSYS, and an open with a flag it lacks
// (O_PATH, O_TMPFILE) with EINVAL, in this process and all it starts, for
// good. False with errno where no filter can be set (not x86_64). The shared
// main calls it before any test when KEST_OLD_KERNEL is 1.
bool FailNewSystemCalls();
inline constexpr const char* kOldKernelVariable = "KEST_OLD_KERNEL";

// Platform simulation controls (clock, sleeps, system calls): files under
// KPLAT_DIR, see platform/include/kest/plat_*.h. The sandbox creates
// KPLAT_DIR "/sleep_instant", so platform sleeps never really sleep.

}  // namespace harness

#endif  // KEST_TEST_HARNESS_H
