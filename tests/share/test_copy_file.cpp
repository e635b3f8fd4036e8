// The file copy: 0 means everything arrived; on any other outcome the source
// and an old target are whole, and no temporary file is left.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <random>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kill_point.h"
#include "share_helpers.h"
#include "kest/backup.h"
#include "kest/copy.h"
#include "kest/err.h"
#include "kest/plat_smbattr.h"
#include "kest/plat_time.h"

namespace {

using sharetest::DirNames;
using sharetest::MakeDir;
using sharetest::ResetErr;

const char kAcl[] = "/usr/kest/bin/kestacltool";

// What the callbacks saw.
int g_errorCode;
std::string g_errorPath;
int g_progressCalls;
uint64_t g_progressFirst;
int g_cancelAfter = -1; // blocks before the cancel; -1: never

void OnError(const char *path, int code)
{
    g_errorPath = path;
    g_errorCode = code;
}
void OnProgress(uint64_t chunk, uint64_t)
{
    if (g_progressCalls++ == 0) g_progressFirst = chunk;
}
int OnCancel()
{
    return g_cancelAfter >= 0 && g_cancelAfter-- == 0;
}

KESTCOPYOPT Opt(int overwrite, int move)
{
    KESTCOPYOPT o{};
    o.overwrite = overwrite;
    o.move = move;
    o.keepOwner = 1;
    o.pfnError = OnError;
    o.pfnProgress = OnProgress;
    o.pfnCancel = OnCancel;
    o.noMediaIndex = 1;
    return o;
}

void Reset()
{
    g_errorCode = 0;
    g_errorPath.clear();
    g_progressCalls = 0;
    g_cancelAfter = -1;
    ResetErr();
}

// Names in a folder that are temporary copies.
std::set<std::string> Temps(const std::string &dir)
{
    std::set<std::string> out;
    for (const std::string &n : DirNames(dir))
        if (n.rfind(".kestcp.", 0) == 0) out.insert(n);
    return out;
}

mode_t ModeOf(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string LinkOf(const std::string &path)
{
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, size_t(n)) : "";
}

void Volumes()
{
    harness::MakeVolume("/volume1", "ext4", 64);
    harness::MakeVolume("/volume2", "ext4", 64);
}

// ---- Failure injection: a seccomp filter in a child makes chosen system
// calls fail, so each step of the copy can fail in turn. ----

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_I386;
#else
constexpr uint32_t kAuditArch = 0; // not injected on this target
#endif

// One system call that fails with err, optionally only when its argument
// argIndex masked with mask equals value.
struct Fault {
    long nr;
    int err;
    int argIndex = -1;
    uint32_t mask = 0, value = 0;
};

std::vector<sock_filter> FaultProgram(const std::vector<Fault> &faults)
{
    std::vector<sock_filter> p;
    auto stmt = [&](uint16_t code, uint32_t k) { p.push_back(BPF_STMT(code, k)); };
    auto jump = [&](uint16_t code, uint32_t k, uint8_t jt, uint8_t jf) { p.push_back(BPF_JUMP(code, k, jt, jf)); };
    stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
    jump(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0);
    stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    for (const Fault &f : faults) {
        // Each rule: load the number, compare, maybe the argument, fail.
        stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
        const uint8_t rest = f.argIndex < 0 ? 1 : 4;
        jump(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(f.nr), 0, rest);
        if (f.argIndex >= 0) {
            // The low word of the argument (both targets are little-endian).
            stmt(BPF_LD | BPF_W | BPF_ABS, uint32_t(offsetof(seccomp_data, args) + 8 * f.argIndex));
            stmt(BPF_ALU | BPF_AND | BPF_K, f.mask);
            jump(BPF_JMP | BPF_JEQ | BPF_K, f.value, 0, 1);
        }
        stmt(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (uint32_t(f.err) & SECCOMP_RET_DATA));
    }
    stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    return p;
}

// What a copy in a child under the faults returned.
struct Outcome {
    int rc = -2;
    unsigned code = 0;  // the error record
    int callback = 0;   // the code pfnError got, 0 when not called
};

int g_childErrorCode;
void ChildOnError(const char *, int code)
{
    g_childErrorCode = code;
}

Outcome CopyUnderFaults(const std::vector<Fault> &faults, const char *src, const char *dst, KESTCOPYOPT o)
{
    int fds[2];
    Outcome out;
    if (pipe(fds) != 0) return out;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::vector<sock_filter> prog = FaultProgram(faults);
        sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog, 0, 0) != 0)
            _exit(3);
        o.pfnError = ChildOnError;
        Outcome r;
        KLIBCErrSetCode(0);
        r.rc = KESTCopyFile(src, dst, &o, -1, 0);
        r.code = KLIBCErrGet();
        r.callback = g_childErrorCode;
        ssize_t ignored = write(fds[1], &r, sizeof r);
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    if (pid > 0) {
        if (read(fds[0], &out, sizeof out) != ssize_t(sizeof out)) out.rc = -2;
        waitpid(pid, nullptr, 0);
    }
    close(fds[0]);
    return out;
}

// Rules for the opens of the copy: the source (read, never blocking), the
// temporary file (created exclusively).
std::vector<Fault> OpenFault(uint32_t mask, uint32_t value, int err)
{
    std::vector<Fault> f{{SYS_openat, err, 2, mask, value}};
#ifdef SYS_open
    f.push_back({SYS_open, err, 1, mask, value});
#endif
    return f;
}
const uint32_t kSourceOpen = O_NONBLOCK | O_CREAT | O_DIRECTORY, kSourceOpenIs = O_NONBLOCK;
const uint32_t kTempOpen = O_CREAT | O_EXCL, kTempOpenIs = O_CREAT | O_EXCL;

// Every way of naming one call on this target.
std::vector<Fault> Calls(std::initializer_list<long> nrs, int err)
{
    std::vector<Fault> f;
    for (long nr : nrs)
        if (nr >= 0) f.push_back({nr, err});
    return f;
}
#ifndef SYS_rename
#define SYS_rename -1
#endif
#ifndef SYS_unlink
#define SYS_unlink -1
#endif
#ifndef SYS_link
#define SYS_link -1
#endif
#ifndef SYS_fchown32
#define SYS_fchown32 -1
#endif
#ifndef SYS_utimensat_time64
#define SYS_utimensat_time64 -1
#endif

std::vector<Fault> Join(std::vector<Fault> a, const std::vector<Fault> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// Target states, overwrite, move and the conflict callback, one row each.
TEST(CopyFile, Table)
{
    Volumes();
    harness::WriteFile("/volume1/canary", "canary");
    struct Case {
        const char *what;
        const char *dst;      // under /volume2/t or /volume1/s
        const char *before;   // target before: "" none, "<link>" to the canary, "<dangling>", "<same>"
        int overwrite, move;
        bool callback;
        int result;
        const char *after;    // target bytes after; "<link>" still the link
        bool srcKept;
        const char *other;    // a further file that must hold the new bytes ("" none)
    } cases[] = {
        {"absent", "/volume2/t/r.txt", "", 0, 0, false, 0, "new", true, ""},
        {"existing kept", "/volume2/t/r.txt", "old", 0, 0, false, 0, "old", true, ""},
        {"existing, conflict name", "/volume2/t/r.txt", "old", 0, 0, true, 0, "old", true, "/volume2/t/r (1).txt"},
        {"existing replaced", "/volume2/t/r.txt", "old", 1, 0, false, 0, "new", true, ""},
        {"same file", "/volume1/s/r.txt", "<same>", 1, 0, false, 0, "new", true, ""},
        {"link replaced", "/volume2/t/r.txt", "<link>", 1, 0, false, 0, "new", true, ""},
        {"link kept", "/volume2/t/r.txt", "<link>", 0, 0, false, 0, "<link>", true, ""},
        {"dangling link kept", "/volume2/t/r.txt", "<dangling>", 0, 0, false, 0, "<link>", true, ""},
        {"move across volumes", "/volume2/t/r.txt", "", 0, 1, false, 0, "new", false, ""},
        {"move onto existing, kept", "/volume2/t/r.txt", "old", 0, 1, false, 0, "old", true, ""},
        {"move onto existing, replaced", "/volume2/t/r.txt", "old", 1, 1, false, 0, "new", false, ""},
        {"move within the volume", "/volume1/u/r.txt", "", 0, 1, false, 0, "new", false, ""},
        // A folder at the target is kept like any target, as the move keeps it.
        {"folder kept", "/volume2/t/r.txt", "<dir>", 0, 0, false, 0, "<dir>", true, ""},
        {"folder, conflict name", "/volume2/t/r.txt", "<dir>", 0, 0, true, 0, "<dir>", true, "/volume2/t/r (1).txt"},
        {"move onto a folder, kept", "/volume2/t/r.txt", "<dir>", 0, 1, false, 0, "<dir>", true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        ASSERT_EQ(system("rm -rf /volume1/s /volume1/u /volume2/t"), 0);
        harness::WriteFile("/volume1/s/r.txt", "new");
        MakeDir("/volume1/u");
        MakeDir("/volume2/t");
        const std::string before = c.before;
        if (before == "<link>") {
            ASSERT_EQ(symlink("/volume1/canary", c.dst), 0);
        } else if (before == "<dangling>") {
            ASSERT_EQ(symlink("/volume1/none", c.dst), 0);
        } else if (before == "<dir>") {
            harness::WriteFile(std::string(c.dst) + "/inside", "folder's");
        } else if (!before.empty() && before != "<same>") {
            harness::WriteFile(c.dst, before);
        }
        KESTCOPYOPT o = Opt(c.overwrite, c.move);
        if (c.callback) o.pfnConflictName = copyConflictName;
        EXPECT_EQ(KESTCopyFile("/volume1/s/r.txt", c.dst, &o, -1, 0), c.result);
        if (std::string(c.after) == "<link>") {
            EXPECT_FALSE(LinkOf(c.dst).empty());
        } else if (std::string(c.after) == "<dir>") {
            EXPECT_EQ(harness::ReadFile(std::string(c.dst) + "/inside"), "folder's");
        } else {
            EXPECT_EQ(harness::ReadFile(c.dst), c.after);
        }
        EXPECT_EQ(harness::Exists("/volume1/s/r.txt"), c.srcKept);
        if (c.srcKept) {
            EXPECT_EQ(harness::ReadFile("/volume1/s/r.txt"), "new");
        }
        if (*c.other) {
            EXPECT_EQ(harness::ReadFile(c.other), "new");
        }
        EXPECT_EQ(harness::ReadFile("/volume1/canary"), "canary");
        EXPECT_EQ(Temps("/volume2/t"), std::set<std::string>{});
        EXPECT_EQ(g_errorCode, 0);
    }
}

// A move within one volume on the appliance's kernel (no renameat2: a link,
// then the old name parked and removed), killed at each of its file changes,
// then run again on either kernel, with and without overwrite: the file ends
// whole under the new name only, and nothing hidden stays beside the old.
// Killed between link and unlink, the rerun once returned 0 with the source
// kept as a second name; killed after the park, it failed and kept the
// parked name for good.
TEST(CopyFile, MoveKilledOnOldKernelFinishedByRerun)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "the filter knows the x86_64 call numbers only";
#endif
    Volumes();
    const char *src = "/volume1/s/r.txt", *dst = "/volume1/t/r.txt";
    for (int overwrite : {0, 1})
        for (bool oldRerun : {true, false})
            for (long n = 1;; ++n) {
                SCOPED_TRACE(std::string(overwrite ? "overwrite, " : "") + "killed at " + std::to_string(n) +
                             (oldRerun ? ", run again on the old kernel" : ", run again on this kernel"));
                std::filesystem::remove_all("/volume1/s");
                std::filesystem::remove_all("/volume1/t");
                harness::WriteFile(src, "data", 0640);
                std::filesystem::create_directories("/volume1/t");
                auto move = [&, overwrite](bool oldKernel) {
                    return [=] {
                        if (oldKernel && !harness::FailNewSystemCalls()) return 2;
                        KESTCOPYOPT o = Opt(overwrite, 1);
                        return KESTCopyFile(src, dst, &o, -1, 0) == 0 ? 0 : 1;
                    };
                };
                bool finished = false;
                ASSERT_GE(harness::RunKilledAt(move(true), n, &finished), 0);
                ASSERT_LT(n, 40);
                // Killed once nothing was left beside the new name, the move is
                // done: a source gone is then no move to run.
                if (!finished && !DirNames("/volume1/s").empty()) {
                    bool rerun = false;
                    ASSERT_GE(harness::RunKilledAt(move(oldRerun), 0, &rerun), 0);
                    EXPECT_TRUE(rerun) << "the rerun failed";
                }
                EXPECT_EQ(DirNames("/volume1/s"), std::set<std::string>{});
                EXPECT_EQ(DirNames("/volume1/t"), std::set<std::string>{"r.txt"});
                EXPECT_EQ(harness::ReadFile(dst), "data");
                struct stat st{};
                EXPECT_EQ(lstat(dst, &st), 0);
                EXPECT_EQ(st.st_nlink, 1u);
                EXPECT_EQ(st.st_mode & 07777, 0640u);
                if (finished) break;
            }
}

// Refusals before anything is written: the source a link, missing, a
// folder at the target, a second conflict.
TEST(CopyFile, Refusals)
{
    Volumes();
    harness::WriteFile("/volume1/s/r.txt", "new");
    ASSERT_EQ(symlink("/volume1/s/r.txt", "/volume1/s/link"), 0);
    MakeDir("/volume2/t/dir");
    KESTCOPYOPT o = Opt(1, 0);
    Reset();
    EXPECT_EQ(KESTCopyFile("/volume1/s/link", "/volume2/t/x", &o, -1, 0), -1);
    EXPECT_EQ(g_errorPath, "/volume1/s/link");
    EXPECT_EQ(g_errorCode, int(KLIBCErrGet()));
    EXPECT_FALSE(harness::Exists("/volume2/t/x"));
    Reset();
    EXPECT_EQ(KESTCopyFile("/volume1/s/none", "/volume2/t/x", &o, -1, 0), -1);
    Reset();
    EXPECT_EQ(KESTCopyFile("/volume1/s/r.txt", "/volume2/t/dir", &o, -1, 0), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_IS_DIRECTORY);
    // A conflict name that is taken too.
    harness::WriteFile("/volume2/t/r.txt", "old");
    o = Opt(0, 0);
    o.pfnConflictName = [](const char *, char *out, int) {
        strcpy(out, "/volume2/t/r.txt");
        return 0;
    };
    Reset();
    EXPECT_EQ(KESTCopyFile("/volume1/s/r.txt", "/volume2/t/r.txt", &o, -1, 0), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_EXISTS);
    EXPECT_EQ(KESTCopyFile(nullptr, "/volume2/t/r.txt", &o, -1, 0), -1);
    EXPECT_EQ(Temps("/volume2/t"), std::set<std::string>{});
}

// A failure at each later step: the source and the old target stay whole,
// no temporary file is left, and the error callback has the code.
TEST(CopyFile, FailuresKeepSourceAndOldTarget)
{
    Volumes();
    harness::MountTmpfs("tmpfs", "/small", 64);
    const std::string big(300 * 1024, 'b');
    struct Case {
        const char *what;
        const char *dst;
        void (*setup)();
        bool acl;
        unsigned code;
    } cases[] = {
        {"ACL tool fails", "/volume2/t/r.txt", [] { harness::InstallFake(kAcl, {1, "", "", ""}); }, true, ERR_SYSTEM},
        {"ACL tool missing", "/volume2/t/r.txt", [] { unlink(kAcl); }, true, ERR_SYSTEM},
        {"no space", "/small/r.txt", [] {}, false, ERR_NO_SPACE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        harness::WriteFile("/volume1/s/r.txt", big);
        harness::WriteFile(c.dst, "old target");
        c.setup();
        for (int move : {0, 1}) {
            KESTCOPYOPT o = Opt(1, move);
            o.copyAcl = c.acl;
            EXPECT_EQ(KESTCopyFile("/volume1/s/r.txt", c.dst, &o, -1, 0), -1);
            EXPECT_EQ(KLIBCErrGet(), c.code);
            EXPECT_EQ(g_errorCode, int(c.code));
            EXPECT_EQ(harness::ReadFile("/volume1/s/r.txt"), big);
            EXPECT_EQ(harness::ReadFile(c.dst), "old target");
            std::string dir = std::string(c.dst).substr(0, std::string(c.dst).rfind('/'));
            EXPECT_EQ(Temps(dir), std::set<std::string>{});
        }
    }

    // The source of a move cannot be removed: -1, both copies stay.
    Reset();
    harness::WriteFile("/volume1/ro/r.txt", "data");
    ASSERT_EQ(mount("/volume1/ro", "/volume1/ro", nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mount(nullptr, "/volume1/ro", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
    KESTCOPYOPT o = Opt(0, 1);
    EXPECT_EQ(KESTCopyFile("/volume1/ro/r.txt", "/volume2/t/moved.txt", &o, -1, 0), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_REMOVE_FAILED);
    EXPECT_EQ(harness::ReadFile("/volume1/ro/r.txt"), "data");
    EXPECT_EQ(harness::ReadFile("/volume2/t/moved.txt"), "data");
}

// Each step of the copy failing in turn (the source's open, the temporary
// file's, a block, the owner, the attributes, the times, the publishing
// rename and its fallbacks, the unlink of a moved source). A failure gives -1
// with its code, also to the error callback, and leaves the source and the
// old target whole; owner, attribute and time failures are only logged. No
// temporary file is left either way.
TEST(CopyFile, EveryStepFailing)
{
    if (harness::kEmulated || kAuditArch == 0) GTEST_SKIP() << "seccomp filters do not reach the emulated target";
    Volumes();
    const std::string data(2 * 1024 * 1024 + 3, 'n');
    struct Case {
        const char *what;
        std::vector<Fault> faults;
        int overwrite, move;
        bool oldTarget;    // a target "old" exists before
        int rc;
        unsigned code;     // 0: the copy succeeded
        const char *log;   // a line that must be logged ("" none)
    } cases[] = {
        {"source open refused", OpenFault(kSourceOpen, kSourceOpenIs, EACCES), 1, 0, true, -1, ERR_ACCESS_DENIED, ""},
        {"source open fails", OpenFault(kSourceOpen, kSourceOpenIs, EIO), 1, 0, true, -1, ERR_UNKNOWN,
         "failed to check [/volume1/s/r.txt]"},
        {"temporary file refused", OpenFault(kTempOpen, kTempOpenIs, EACCES), 1, 0, true, -1, ERR_ACCESS_DENIED, ""},
        {"temporary file read-only", OpenFault(kTempOpen, kTempOpenIs, EROFS), 1, 0, true, -1, ERR_READ_ONLY, ""},
        {"block: kernel copy I/O error", Calls({SYS_copy_file_range}, EIO), 1, 0, true, -1, ERR_NO_DEVICE, ""},
        {"block: kernel copy no space", Calls({SYS_copy_file_range}, ENOSPC), 1, 0, true, -1, ERR_NO_SPACE, ""},
        {"block: quota", Calls({SYS_copy_file_range}, EDQUOT), 1, 0, true, -1, ERR_QUOTA_EXCEEDED, ""},
        {"block: read fails", Join(Calls({SYS_copy_file_range}, ENOSYS), Calls({SYS_pread64}, EIO)), 1, 0, true, -1,
         ERR_NO_DEVICE, ""},
        {"block: write fails", Join(Calls({SYS_copy_file_range}, EXDEV), Calls({SYS_pwrite64}, ENOSPC)), 1, 0, true,
         -1, ERR_NO_SPACE, ""},
        {"block: kernel copy refused, buffer works", Calls({SYS_copy_file_range}, EINVAL), 1, 0, true, 0, 0, ""},
        {"owner", Calls({SYS_fchown, SYS_fchown32}, EPERM), 1, 0, true, 0, 0, "failed to fchown destination"},
        {"attributes", Calls({SYS_fsetxattr}, ENOTSUP), 1, 0, true, 0, 0, ""},
        {"times", Calls({SYS_utimensat, SYS_utimensat_time64}, EPERM), 1, 0, true, 0, 0, "utime(/volume2/t/.kestcp."},
        {"publishing rename", Calls({SYS_rename, SYS_renameat, SYS_renameat2}, EIO), 1, 0, true, -1, ERR_UNKNOWN,
         "rename [/volume2/t/.kestcp."},
        {"publishing rename refused", Calls({SYS_rename, SYS_renameat, SYS_renameat2}, EACCES), 1, 0, true, -1,
         ERR_ACCESS_DENIED, ""},
        {"publishing without replacing: no such rename, a link", Calls({SYS_renameat2}, EINVAL), 0, 0, false, 0, 0,
         ""},
        {"publishing without replacing: no link either",
         Join(Calls({SYS_renameat2}, ENOSYS), Calls({SYS_link, SYS_linkat}, EPERM)), 0, 0, false, 0, 0, ""},
        {"publishing without replacing fails", Calls({SYS_rename, SYS_renameat, SYS_renameat2}, EIO), 0, 0, false, -1,
         ERR_UNKNOWN, ""},
        {"unlink of the moved source", Calls({SYS_unlink, SYS_unlinkat}, EACCES), 1, 1, true, -1, ERR_REMOVE_FAILED,
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(system("rm -rf /volume1/s /volume2/t"), 0);
        harness::WriteFile("/volume1/s/r.txt", data);
        ASSERT_EQ(setxattr("/volume1/s/r.txt", "user.tag", "red", 3, 0), 0);
        MakeDir("/volume2/t");
        if (c.oldTarget) harness::WriteFile("/volume2/t/r.txt", "old");
        KESTCOPYOPT o = Opt(c.overwrite, c.move);
        o.pfnCancel = nullptr;
        o.pfnProgress = nullptr;
        Outcome got = CopyUnderFaults(c.faults, "/volume1/s/r.txt", "/volume2/t/r.txt", o);
        EXPECT_EQ(got.rc, c.rc);
        if (c.rc != 0) {
            EXPECT_EQ(got.code, c.code);
        }
        EXPECT_EQ(got.callback, int(c.code));
        // The source is whole, unless a move succeeded.
        EXPECT_EQ(harness::ReadFile("/volume1/s/r.txt"), data);
        if (c.rc == 0) {
            EXPECT_EQ(harness::ReadFile("/volume2/t/r.txt"), data);
            char v[8] = {};
            const bool attrFailed = std::string(c.what) == "attributes";
            EXPECT_EQ(getxattr("/volume2/t/r.txt", "user.tag", v, sizeof v), attrFailed ? -1 : 3);
        } else if (c.code == ERR_REMOVE_FAILED) {
            EXPECT_EQ(harness::ReadFile("/volume2/t/r.txt"), data); // both copies stay
        } else if (c.oldTarget) {
            EXPECT_EQ(harness::ReadFile("/volume2/t/r.txt"), "old");
        } else {
            EXPECT_FALSE(harness::Exists("/volume2/t/r.txt"));
        }
        EXPECT_EQ(Temps("/volume2/t"), std::set<std::string>{});
        if (*c.log) {
            EXPECT_TRUE(harness::SyslogContains(c.log)) << c.log;
        }
    }
}

// An overwritten target is a new file: its other hard links keep the old
// bytes, as they would after cp onto a new name and a rename.
TEST(CopyFile, OverwriteLeavesOtherHardLinks)
{
    Volumes();
    harness::WriteFile("/volume1/s/r.txt", "new bytes");
    harness::WriteFile("/volume2/t/r.txt", "old bytes");
    ASSERT_EQ(link("/volume2/t/r.txt", "/volume2/t/other"), 0);
    KESTCOPYOPT o = Opt(1, 0);
    Reset();
    EXPECT_EQ(KESTCopyFile("/volume1/s/r.txt", "/volume2/t/r.txt", &o, -1, 0), 0);
    EXPECT_EQ(harness::ReadFile("/volume2/t/r.txt"), "new bytes");
    EXPECT_EQ(harness::ReadFile("/volume2/t/other"), "old bytes");
    struct stat a {}, b {};
    ASSERT_EQ(stat("/volume2/t/r.txt", &a), 0);
    ASSERT_EQ(stat("/volume2/t/other", &b), 0);
    EXPECT_NE(a.st_ino, b.st_ino);
    EXPECT_EQ(b.st_nlink, 1u);
}

// A cancel at a block: 0, the partial copy removed, source and old target kept.
TEST(CopyFile, CancelAndProgress)
{
    Volumes();
    const std::string data(3 * 1024 * 1024 + 5, 'd');
    harness::WriteFile("/volume1/s/r.txt", data);
    harness::WriteFile("/volume2/t/r.txt", "old");
    KESTCOPYOPT o = Opt(1, 1);
    Reset();
    g_cancelAfter = 2;
    EXPECT_EQ(KESTCopyFile("/volume1/s/r.txt", "/volume2/t/r.txt", &o, -1, 0), 0);
    EXPECT_EQ(harness::ReadFile("/volume2/t/r.txt"), "old");
    EXPECT_EQ(harness::ReadFile("/volume1/s/r.txt"), data);
    EXPECT_EQ(Temps("/volume2/t"), std::set<std::string>{});
    EXPECT_EQ(g_progressCalls, 2);

    // Without a cancel: 1 MiB blocks; a move inside a volume reports once.
    Reset();
    o = Opt(1, 0);
    EXPECT_EQ(KESTCopyFile("/volume1/s/r.txt", "/volume2/t/r.txt", &o, -1, 0), 0);
    EXPECT_EQ(g_progressCalls, 4);
    EXPECT_EQ(g_progressFirst, 0x100000u);
    Reset();
    o = Opt(0, 1);
    EXPECT_EQ(KESTCopyFile("/volume1/s/r.txt", "/volume1/s/moved.txt", &o, -1, 0), 0);
    EXPECT_EQ(g_progressCalls, 1);
    EXPECT_EQ(g_progressFirst, data.size());
}

// Modes, owners, times, SMB bits and user attributes of the copy.
TEST(CopyFile, Metadata)
{
    Volumes();
    harness::WriteFile("/volume1/s/a", "a", 04755, 1500, 1600);
    ASSERT_EQ(chmod("/volume1/s/a", 04755), 0);
    struct timespec times[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, "/volume1/s/a", times, 0), 0);
    ASSERT_EQ(setxattr("/volume1/s/a", "user.tag", "red", 3, 0), 0);
    int fd = open("/volume1/s/a", O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(KPlatSmbAttrFcntl(fd, F_SETSMB_HIDDEN), 0);
    close(fd);
    ASSERT_EQ(KPlatSmbTimeSet("/volume1/s/a", 0x1234), 0);

    MakeDir("/volume2/t");
    KESTCOPYOPT o = Opt(0, 0);
    EXPECT_EQ(KESTCopyFile("/volume1/s/a", "/volume2/t/a", &o, -1, 0), 0);
    struct stat st {};
    ASSERT_EQ(stat("/volume2/t/a", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u); // no set-id bit for a root copy
    EXPECT_EQ(st.st_uid, 1500u);
    EXPECT_EQ(st.st_gid, 1600u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
    char v[8] = {};
    EXPECT_EQ(getxattr("/volume2/t/a", "user.tag", v, sizeof v), 3);
    uint32_t attr = 0, t = 0;
    EXPECT_EQ(KPlatSmbAttrGet("/volume2/t/a", &attr, &t), 0);
    EXPECT_EQ(attr, KPLAT_SMB_HIDDEN | KPLAT_SMB_ARCHIVE); // archive: the working-file step marks a new copy
    EXPECT_EQ(t, 0x1234u);

    // The default owner, and the options' owner.
    o.keepOwner = 0;
    EXPECT_EQ(KESTCopyFile("/volume1/s/a", "/volume2/t/b", &o, -1, 0), 0);
    ASSERT_EQ(stat("/volume2/t/b", &st), 0);
    EXPECT_EQ(st.st_uid, 1024u);
    EXPECT_EQ(st.st_gid, 100u);
    o.uid = 2000;
    o.gid = 2001;
    EXPECT_EQ(KESTCopyFile("/volume1/s/a", "/volume2/t/c", &o, -1, 0), 0);
    ASSERT_EQ(stat("/volume2/t/c", &st), 0);
    EXPECT_EQ(st.st_uid, 2000u);
    harness::WriteFile("/volume1/s/p", "p", 0600);
    EXPECT_EQ(KESTCopyFile("/volume1/s/p", "/volume2/t/p", &o, -1, 0), 0);
    EXPECT_EQ(ModeOf("/volume2/t/p"), 0600u);

    // The ACL tool runs on the temporary file before it is published.
    harness::InstallFake(kAcl);
    o.copyAcl = 1;
    EXPECT_EQ(KESTCopyFile("/volume1/s/p", "/volume2/t/q", &o, -1, 0), 0);
    auto calls = harness::FakeCalls(kAcl);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][0], "-copy");
    EXPECT_EQ(calls[0][1], "/volume1/s/p");
    EXPECT_EQ(calls[0][2].rfind("/volume2/t/.kestcp.", 0), 0u);
}

// Holes stay holes; the size and the bytes are those of the source.
TEST(CopyFile, Sparse)
{
    harness::MountTmpfs("tmpfs", "/volume1", 64 * 1024);
    harness::MountTmpfs("tmpfs", "/volume2", 64 * 1024);
    const uint64_t size = 256ull << 20;
    int fd = open("/volume1/sparse", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(size)), 0);
    for (uint64_t at : {0ull, 100ull << 20, (256ull << 20) - 4096})
        ASSERT_EQ(pwrite(fd, "data-extent", 11, off_t(at)), 11);
    close(fd);
    KESTCOPYOPT o = Opt(0, 0);
    EXPECT_EQ(KESTCopyFile("/volume1/sparse", "/volume2/sparse", &o, -1, 0), 0);
    EXPECT_EQ(system("cmp -s /volume1/sparse /volume2/sparse"), 0);
    struct stat a {}, b {};
    ASSERT_EQ(stat("/volume1/sparse", &a), 0);
    ASSERT_EQ(stat("/volume2/sparse", &b), 0);
    EXPECT_EQ(b.st_size, a.st_size);
    EXPECT_LE(b.st_blocks, a.st_blocks);
}

// FAT targets: the 4 GiB limit before any write, and the reserved characters.
TEST(CopyFile, Fat)
{
    harness::MountTmpfs("tmpfs", "/volume1", 64 * 1024);
    harness::MountTmpfs("tmpfs", "/usb", 5u * 1024 * 1024); // 5 GiB: room for 0xFFFFFFFF bytes
    harness::WriteFile(KPLAT_DIR "/fstype", "/usb 4D44\n");
    int fd = open("/volume1/big", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(0x100000000ull)), 0);
    close(fd);
    KESTCOPYOPT o = Opt(0, 0);
    Reset();
    EXPECT_EQ(KESTCopyFile("/volume1/big", "/usb/big", &o, -1, 0), -1);
    EXPECT_EQ(KLIBCErrGet(), 0xA400u);
    EXPECT_EQ(DirNames("/usb"), std::set<std::string>{});
    // 0xFFFFFFFF bytes pass both checks: shown by a cancel at the first block.
    fd = open("/volume1/big", O_WRONLY);
    ASSERT_EQ(ftruncate(fd, off_t(0xFFFFFFFFull)), 0);
    close(fd);
    Reset();
    g_cancelAfter = 0;
    EXPECT_EQ(KESTCopyFile("/volume1/big", "/usb/big", &o, -1, 0), 0);
    EXPECT_EQ(DirNames("/usb"), std::set<std::string>{});

    harness::WriteFile("/volume1/n", "name");
    EXPECT_EQ(KESTCopyFile("/volume1/n", "/usb/a:b?.txt", &o, -1, 0), 0);
    EXPECT_EQ(harness::ReadFile("/usb/a-b-.txt"), "name");
    // Two names made one by the replacement: the second is kept out.
    EXPECT_EQ(KESTCopyFile("/volume1/n", "/usb/a?b-.txt", &o, -1, 0), 0);
    EXPECT_EQ(DirNames("/usb"), std::set<std::string>{"a-b-.txt"});
}

// Killed at any moment, a copy over an existing target leaves the whole old
// or the whole new bytes there, and at most ".kestcp.*" files beside it.
// Five tests of ten kills each, each with its own draw of kill times.
class CopyFileKilled : public testing::TestWithParam<int> {};

TEST_P(CopyFileKilled, OldOrNewBytes)
{
    harness::MountTmpfs("tmpfs", "/volume1", 256 * 1024);
    // Small enough that ten rounds stay well inside the test time limit on a
    // two-core machine under the sanitizers or the emulator; the kill times
    // below scale with it, so they still fall inside the copy.
    const size_t size = harness::kEmulated || harness::kSanitized ? 8u << 20 : 16u << 20;
    std::string newBytes(size, 'N'), oldBytes(size, 'O');
    harness::WriteFile("/volume1/src", newBytes);
    std::mt19937 rng(7 + GetParam());
    for (int i = 0; i < 10; ++i) {
        harness::WriteFile("/volume1/t/target", oldBytes);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            KESTCOPYOPT o{};
            o.overwrite = 1;
            o.keepOwner = 1;
            o.noMediaIndex = 1;
            _exit(KESTCopyFile("/volume1/src", "/volume1/t/target", &o, 2, 0) == 0 ? 0 : 1);
        }
        usleep(rng() % (size >> 10)); // about 1 ms per MiB
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        std::string got = harness::ReadFile("/volume1/t/target");
        EXPECT_TRUE(got == oldBytes || got == newBytes) << "run " << i << ": " << got.size() << " bytes";
        for (const std::string &n : DirNames("/volume1/t")) {
            if (n == "target") continue;
            EXPECT_EQ(n.rfind(".kestcp.", 0), 0u) << n;
            unlink(("/volume1/t/" + n).c_str());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Draws, CopyFileKilled, testing::Range(0, 5));

TEST(CopyNames, ConflictAndUnderVolume)
{
    MakeDir("/a/b");
    char out[4096];
    struct {
        const char *in, *want;
    } names[] = {
        {"/a/b/report.txt", "/a/b/report (1).txt"},
        {"/a/b/.profile", "/a/b/.profile (1)"},
        {"/a/b/archive.tar.gz", "/a/b/archive.tar (1).gz"},
        {"/a/b.d/noext", "/a/b.d/noext (1)"},
    };
    for (const auto &n : names) {
        EXPECT_EQ(copyConflictName(n.in, out, sizeof out), 0) << n.in;
        EXPECT_STREQ(out, n.want);
    }
    harness::WriteFile("/a/b/report (1).txt", "");
    EXPECT_EQ(copyConflictName("/a/b/report.txt", out, sizeof out), 0);
    EXPECT_STREQ(out, "/a/b/report (2).txt");
    EXPECT_EQ(copyConflictName("/a/b/report.txt", out, 10), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);

    EXPECT_EQ(KESTCopyIsUnderVolume("/volume1/share"), 0);
    EXPECT_EQ(KESTCopyIsUnderVolume("/volume1/share/sub"), 1);
    EXPECT_EQ(KESTCopyIsUnderVolume("/volumeUSB1/usbshare/x"), 1);
    EXPECT_EQ(KESTCopyIsUnderVolume("//volume1//share//x"), 0);
    EXPECT_EQ(KESTCopyIsUnderVolume("/volume1//share///x"), 1);
    EXPECT_EQ(KESTCopyIsUnderVolume("/vol/a/b"), 0);
    EXPECT_EQ(KESTCopyIsUnderVolume(nullptr), 0);
}

// The archive bit is cleared through request 0x201, never through a link,
// and a FIFO does not block.
TEST(CopyArchiveBit, CleanFileAndDir)
{
    harness::WriteFile(KPLAT_DIR "/smbattr/calls", "");
    harness::WriteFile("/share/f", "x");
    MakeDir("/share/d");
    for (const char *p : {"/share/f", "/share/d"}) {
        int fd = open(p, O_RDONLY);
        ASSERT_EQ(KPlatSmbAttrFcntl(fd, F_SETSMB_ARCHIVE), 0);
        close(fd);
    }
    EXPECT_EQ(KESTBackupCleanFileArchiveBit("/share/f"), 0);
    EXPECT_EQ(KESTBackupCleanDirArchiveBit("/share/d"), 0);
    uint32_t a = 9;
    EXPECT_EQ(KPlatSmbAttrGet("/share/f", &a, nullptr), 0);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(KPlatSmbAttrGet("/share/d", &a, nullptr), 0);
    EXPECT_EQ(a, 0u);
    EXPECT_NE(harness::ReadFile(KPLAT_DIR "/smbattr/calls").find("fcntl /share/f 0x201"), std::string::npos);
    ASSERT_EQ(mkfifo("/share/fifo", 0644), 0);
    EXPECT_EQ(KESTBackupCleanFileArchiveBit("/share/fifo"), 0);
    ASSERT_EQ(symlink("/share/f", "/share/link"), 0);
    ResetErr();
    EXPECT_EQ(KESTBackupCleanFileArchiveBit("/share/link"), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_OPEN_FAILED);
    EXPECT_EQ(KESTBackupCleanDirArchiveBit("/share/none"), -1);
    EXPECT_EQ(KESTBackupCleanFileArchiveBit(nullptr), -1);
}
