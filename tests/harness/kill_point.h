// Kills a child at an exact point: the entry of the n-th system call that
// changes a file (a write, rename, unlink, truncate, link, folder change,
// mode, owner or time change, copy, or an open that creates or truncates),
// made by the child or by any process it starts (a shell, sed -i, rm, cp).
// The call itself never runs.
//
// The processes stop only at those calls (a seccomp filter hands them to the
// tracer); where no filter can be installed they stop at every call instead.
// A test may have further calls counted (AlsoKillAt, kSemCalls).
#pragma once

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace harness {

// Calls that change a file whatever their arguments. Each architecture has
// its own set (aarch64 lacks the old path calls, i386 has the 32-bit owner
// and size calls beside them), so every name but the common ones is guarded.
inline constexpr long kFileChangingCalls[] = {
    SYS_write, SYS_writev, SYS_pwrite64, SYS_pwritev, SYS_renameat, SYS_unlinkat, SYS_ftruncate, SYS_linkat,
    SYS_mkdirat, SYS_mknodat, SYS_symlinkat, SYS_fchmod, SYS_fchmodat, SYS_fchown, SYS_fchownat, SYS_utimensat,
    SYS_fallocate, SYS_setxattr, SYS_lsetxattr, SYS_fsetxattr, SYS_removexattr, SYS_lremovexattr, SYS_fremovexattr,
#ifdef SYS_renameat2
    SYS_renameat2,
#endif
#ifdef SYS_pwritev2
    SYS_pwritev2,
#endif
#ifdef SYS_copy_file_range
    SYS_copy_file_range,
#endif
#ifdef SYS_fchmodat2
    SYS_fchmodat2,
#endif
#ifdef SYS_openat2
    SYS_openat2,  // its flags sit in a record the filter cannot read
#endif
#ifdef SYS_sendfile
    SYS_sendfile,
#endif
#ifdef SYS_rename
    SYS_rename, SYS_unlink, SYS_truncate, SYS_link, SYS_mkdir, SYS_rmdir, SYS_chmod, SYS_chown, SYS_lchown,
    SYS_symlink, SYS_mknod, SYS_creat, SYS_utime, SYS_utimes, SYS_futimesat,
#endif
#ifdef SYS_chown32
    SYS_chown32, SYS_lchown32, SYS_fchown32, SYS_truncate64, SYS_ftruncate64, SYS_sendfile64,
#endif
};

// Opens change a file only when they create or truncate: the call and the
// argument that holds its flags.
struct OpenCall {
    long nr;
    unsigned flagsArg;
};
inline constexpr OpenCall kOpenCalls[] = {
    {SYS_openat, 2},
#ifdef SYS_open
    {SYS_open, 1},
#endif
};
inline constexpr unsigned kChangingOpenFlags = O_CREAT | O_TRUNC;

// The System V semaphore calls (the architecture's multiplexer too): a
// semaphore's value outlives a killed process as a file does.
inline const std::vector<long> kSemCalls = {
#ifdef SYS_semget
    SYS_semget,
#endif
#ifdef SYS_semop
    SYS_semop,
#endif
#ifdef SYS_semctl
    SYS_semctl,
#endif
#ifdef SYS_semtimedop
    SYS_semtimedop,
#endif
#ifdef SYS_ipc
    SYS_ipc,
#endif
};

// Calls that count as kill points beside the file changes, whatever their
// arguments, while an AlsoKillAt lives (none otherwise).
inline std::vector<long>& ExtraKillCalls()
{
    static std::vector<long> calls;
    return calls;
}
struct AlsoKillAt {
    explicit AlsoKillAt(const std::vector<long>& calls) { ExtraKillCalls() = calls; }
    ~AlsoKillAt() { ExtraKillCalls().clear(); }
    AlsoKillAt(const AlsoKillAt&) = delete;
    AlsoKillAt& operator=(const AlsoKillAt&) = delete;
};

inline bool FileChangingCall(std::uint64_t nr, const std::uint64_t* args)
{
    for (long c : ExtraKillCalls())
        if (nr == static_cast<std::uint64_t>(c)) return true;
    for (long c : kFileChangingCalls)
        if (nr == static_cast<std::uint64_t>(c)) return true;
    for (const OpenCall& o : kOpenCalls)
        if (nr == static_cast<std::uint64_t>(o.nr)) return (args[o.flagsArg] & kChangingOpenFlags) != 0;
    return false;
}

#if defined(__x86_64__)
inline constexpr unsigned kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
inline constexpr unsigned kAuditArch = AUDIT_ARCH_AARCH64;
#else
inline constexpr unsigned kAuditArch = 0;
#endif

// The tracer knows the call numbers of its own architecture only, and the
// processes a test starts are the host's programs (the sandbox's root is the
// host's). Only a native program of the host's kind is traced: a 32-bit or
// big-endian build's children, or the emulator running it, speak other calls,
// which the tracer would misread as file changes or miss. Elsewhere
// RunKilledAt answers -1 and the tests that need it skip.
inline bool TracerKnowsCalls()
{
    return kAuditArch != 0 && !kEmulated;
}

// In the child before it is traced on: the file-changing calls stop for the
// tracer, every other call runs untouched; a call of another architecture
// stops too, so that the tracer can refuse to read it. False when no filter
// could be set.
inline bool TrapFileChanges()
{
    if (kAuditArch == 0) return false;
    // The filter reads the low half of a 64-bit argument.
    constexpr unsigned kLow = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 4;
    std::vector<sock_filter> prog;
    prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0));
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
    prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    for (long c : kFileChangingCalls) {
        prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(c), 0, 1));
        prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
    }
    for (long c : ExtraKillCalls()) {
        prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(c), 0, 1));
        prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
    }
    for (const OpenCall& o : kOpenCalls) {
        prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(o.nr), 0, 4));
        prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<unsigned>(offsetof(seccomp_data, args) + 8 * o.flagsArg + kLow)));
        prog.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kChangingOpenFlags, 0, 1));
        prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
        prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
    // Root may filter without giving up set-id programs; anyone else may not.
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &fprog) == 0) return true;
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &fprog) == 0;
}

namespace detail {

// The child and every process it starts, followed through forks and execs:
// each one's file-changing calls count in the order they reach the tracer.
// At the n-th, everything traced is killed, as in a power cut. With the
// filter the processes stop only at those calls; without, at the entry and
// exit of every call, and the tracer picks them out.
inline long Trace(pid_t pid, long n, bool filtered, int* pst, const std::function<void()>* pAtN = nullptr,
                  const std::function<void(long)>* pAtEach = nullptr, const std::function<bool()>* pCounts = nullptr)
{
    const long opts = PTRACE_O_EXITKILL | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE |
                      PTRACE_O_TRACEEXEC | (filtered ? PTRACE_O_TRACESECCOMP : PTRACE_O_TRACESYSGOOD);
    const auto resume = filtered ? PTRACE_CONT : PTRACE_SYSCALL;
    std::set<pid_t> live{pid};
    // A process forked just before the kill is traced already but may not
    // have reported yet, so it is in no list: it still stands in its
    // parent's process group, which goes whole, and is reaped here (else it
    // stays stopped for good, a tracee of this process).
    auto killAll = [&] {
        std::set<pid_t> groups;
        for (pid_t t : live) {
            const pid_t g = getpgid(t);
            if (g > 0 && g != getpgrp()) groups.insert(g);
        }
        for (pid_t t : live) kill(t, SIGKILL);
        for (pid_t g : groups) kill(-g, SIGKILL);
        for (pid_t t : live) waitpid(t, nullptr, __WALL);
        for (pid_t g : groups)
            while (waitpid(-g, nullptr, __WALL) > 0) {
            }
    };
    if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, opts) != 0 || ptrace(resume, pid, nullptr, nullptr) != 0) {
        killAll();
        return -1;
    }
    long count = 0;
    for (;;) {
        int st = 0;
        const pid_t t = waitpid(-1, &st, __WALL);
        if (t < 0) break;
        if (WIFEXITED(st) || WIFSIGNALED(st)) {
            live.erase(t);
            if (t == pid) {
                *pst = st;
                break;
            }
            continue;
        }
        if (!WIFSTOPPED(st)) continue;
        live.insert(t);  // a new process may report before its parent's event
        const int event = st >> 16;
        long sig = 0;
        bool changes = false;
        if (event == PTRACE_EVENT_SECCOMP) {
            struct __ptrace_syscall_info info {};
            if (ptrace(PTRACE_GET_SYSCALL_INFO, t, reinterpret_cast<void*>(sizeof info), &info) > 0 &&
                info.arch != kAuditArch) {
                killAll();  // a call whose number means something else here
                return -1;
            }
            changes = true;
        } else if (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK || event == PTRACE_EVENT_CLONE) {
            unsigned long child = 0;
            if (ptrace(PTRACE_GETEVENTMSG, t, nullptr, &child) == 0) live.insert(static_cast<pid_t>(child));
        } else if (event == 0 && WSTOPSIG(st) == (SIGTRAP | 0x80)) {
            struct __ptrace_syscall_info info {};
            const bool read = ptrace(PTRACE_GET_SYSCALL_INFO, t, reinterpret_cast<void*>(sizeof info), &info) > 0;
            if (read && info.arch != kAuditArch) {
                killAll();
                return -1;
            }
            changes = read && info.op == PTRACE_SYSCALL_INFO_ENTRY && FileChangingCall(info.entry.nr, info.entry.args);
        } else if (event == 0 && WSTOPSIG(st) != SIGSTOP) {
            sig = WSTOPSIG(st);
        }
        // A call counts only where the test's predicate holds (read while the traced processes stand).
        if (changes && pCounts != nullptr && !(*pCounts)()) changes = false;
        if (changes) {
            ++count;
            if (pAtEach != nullptr) (*pAtEach)(count);
            if (count == n) {
                if (pAtN == nullptr) {
                    killAll();
                    return count;
                }
                (*pAtN)();
            }
        }
        ptrace(resume, t, nullptr, reinterpret_cast<void*>(sig));
    }
    // Whatever the child left running is traced too: it is ended with it.
    killAll();
    return count;
}

}  // namespace detail

// Runs fn in a traced child and kills it at the entry of the n-th
// file-changing call of it and the processes it starts (n 0: never). The
// count of such calls they reached (the n-th included), or -1 when the child cannot be traced
// (TracerKnowsCalls false, or a traced process made a call of another architecture).
// *pfFinished: the child ended by itself with status 0.
// With pCounts, only the calls made while it answers true count (a phase of
// a longer run, told by a file the run writes).
inline long RunKilledAt(const std::function<int()>& fn, long n, bool* pfFinished,
                        const std::function<void()>* pAtN = nullptr, const std::function<void(long)>* pAtEach = nullptr,
                        const std::function<bool()>* pCounts = nullptr)
{
    *pfFinished = false;
    if (!TracerKnowsCalls()) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // A group of its own, which every process it starts joins.
        setpgid(0, 0);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
        // The stop tells the tracer which way it is traced.
        raise(TrapFileChanges() ? SIGSTOP : SIGUSR1);
        _exit(fn());
    }
    int st = 0;
    if (waitpid(pid, &st, 0) != pid || !WIFSTOPPED(st)) return -1;
    const bool filtered = WSTOPSIG(st) == SIGSTOP;
    if (!filtered && WSTOPSIG(st) != SIGUSR1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    st = 0;
    const long count = detail::Trace(pid, n, filtered, &st, pAtN, pAtEach, pCounts);
    if (count < 0 || (pAtN == nullptr && n > 0 && count == n)) return count;
    *pfFinished = WIFEXITED(st) && WEXITSTATUS(st) == 0;
    return count;
}

// RunKilledAt with atN run at the entry of the n-th file-changing call (in
// this process, while every traced process stands) in place of the kill: the
// call then goes on. Another process's work placed exactly between two of
// fn's calls. True when fn ended by itself with status 0.
inline bool RunPausedAt(const std::function<int()>& fn, long n, const std::function<void()>& atN)
{
    bool finished = false;
    return RunKilledAt(fn, n, &finished, &atN) >= 0 && finished;
}

// fn run whole in a traced child with atEach(n) run at the entry of each
// of its file-changing calls (n from 1, in this process, while every traced
// process stands): what the change has done by each point, from one run.
// The count of those calls, or -1 as RunKilledAt; *pfFinished as there.
inline long RunWatched(const std::function<int()>& fn, const std::function<void(long)>& atEach, bool* pfFinished)
{
    return RunKilledAt(fn, 0, pfFinished, nullptr, &atEach);
}

// A count from the environment (a loop's rounds), else the default.
inline long EnvCount(const char* szName, long def)
{
    const char* v = std::getenv(szName);
    char* end = nullptr;
    long n = v != nullptr ? std::strtol(v, &end, 10) : 0;
    return v != nullptr && end != v && n > 0 ? n : def;
}

// The kill points a table tries among 1..total: KEST_KILL_POINTS=all every
// one, KEST_KILL_POINTS=<n> n of them, else def, spread evenly (the last
// one always among them).
inline std::vector<long> SampledKillPoints(long total, long def)
{
    const char* env = std::getenv("KEST_KILL_POINTS");
    const long points = env != nullptr && std::string(env) == "all" ? total : EnvCount("KEST_KILL_POINTS", def);
    std::vector<long> out;
    if (total <= 0) return out;
    const long want = std::min(std::max(points, 1L), total);
    for (long i = 0; i < want; ++i) out.push_back(1 + (want == 1 ? total - 1 : i * (total - 1) / (want - 1)));
    return out;
}

// A writer of temporaries killed at a sample of its file changes after the
// fixture, each time then run again to its end (answering 0): what `left`
// lists (its temporaries, what holds its secret) must be gone after that run.
// KEST_KILL_POINTS=<n> sets how many points it tries, spread over its file
// changes (def without it), KEST_KILL_POINTS=all every one. The writer must
// be traceable (TracerKnowsCalls). Prints how many kills left something.
inline void KilledThenRunAgain(const std::string& what, const std::function<void()>& fixture,
                               const std::function<int()>& run,
                               const std::function<std::vector<std::string>()>& left, long def)
{
    SCOPED_TRACE(what);
    fixture();
    bool finished = false;
    const long total = RunKilledAt(run, 0, &finished);
    ASSERT_TRUE(finished);
    ASSERT_GT(total, 0);
    const char* env = std::getenv("KEST_KILL_POINTS");
    const long points = env != nullptr && std::string(env) == "all" ? total : EnvCount("KEST_KILL_POINTS", def);
    const long stride = std::max(1L, total / points);
    int leftByKill = 0, tried = 0;
    for (long n = 1; n <= total; n += stride, ++tried) {
        fixture();
        RunKilledAt(run, n, &finished);
        leftByKill += !left().empty();
        EXPECT_EQ(run(), 0) << "the run after a kill at file change " << n;
        const std::vector<std::string> still = left();
        EXPECT_TRUE(still.empty()) << "killed at file change " << n << " of " << total
                                   << ", after the next run: " << testing::PrintToString(still);
    }
    std::printf("%s: %d of %d kill points (of %ld) left something\n", what.c_str(), leftByKill, tried, total);
}

}  // namespace harness
