// Kills a child at an exact point: the entry of its n-th system call that
// changes a file (a write, rename, unlink, truncate, link or folder change).
// The call itself never runs. Processes the child starts are not counted.
//
// The child stops only at those calls (a seccomp filter hands them to the
// tracer); where no filter can be installed it stops at every call instead.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <set>
#include <vector>

namespace harness {

inline constexpr long kFileChangingCalls[] = {
    SYS_write,  SYS_writev, SYS_pwrite64, SYS_pwritev, SYS_renameat, SYS_renameat2, SYS_unlinkat,
    SYS_ftruncate, SYS_linkat, SYS_mkdirat, SYS_fchmod, SYS_fchown,
#ifdef SYS_rename
    SYS_rename, SYS_unlink, SYS_truncate, SYS_link, SYS_mkdir, SYS_rmdir,
#endif
};

inline bool FileChangingCall(unsigned long long nr)
{
    for (long c : kFileChangingCalls)
        if (nr == static_cast<unsigned long long>(c)) return true;
    return false;
}

#if defined(__x86_64__)
inline constexpr unsigned kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
inline constexpr unsigned kAuditArch = AUDIT_ARCH_AARCH64;
#else
inline constexpr unsigned kAuditArch = 0;
#endif

// In the child before it is traced on: the file-changing calls stop for the
// tracer, every other call runs untouched. False when no filter could be set.
inline bool TrapFileChanges()
{
    if (kAuditArch == 0) return false;
    std::vector<sock_filter> prog;
    prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0));
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    for (long c : kFileChangingCalls) {
        prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(c), 0, 1));
        prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
    }
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
    // Root may filter without giving up set-id programs; anyone else may not.
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &fprog) == 0) return true;
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &fprog) == 0;
}

namespace detail {

// The child and what it started (which inherit the filter and so are traced
// too, or their file changes would fail): only the child's own calls count.
// At the n-th, everything traced is killed, as in a power cut.
inline long TraceFiltered(pid_t pid, long n, int* pst)
{
    const long opts = PTRACE_O_EXITKILL | PTRACE_O_TRACESECCOMP | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
                      PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC;
    std::set<pid_t> live{pid};
    auto killAll = [&] {
        for (pid_t t : live) kill(t, SIGKILL);
        for (pid_t t : live) waitpid(t, nullptr, __WALL);
    };
    if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, opts) != 0 || ptrace(PTRACE_CONT, pid, nullptr, nullptr) != 0) {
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
        if (event == PTRACE_EVENT_SECCOMP) {
            if (t == pid && ++count == n) {
                killAll();
                return count;
            }
        } else if (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK || event == PTRACE_EVENT_CLONE) {
            unsigned long child = 0;
            if (ptrace(PTRACE_GETEVENTMSG, t, nullptr, &child) == 0) live.insert(static_cast<pid_t>(child));
        } else if (event == 0 && WSTOPSIG(st) != SIGSTOP) {
            sig = WSTOPSIG(st);
        }
        ptrace(PTRACE_CONT, t, nullptr, reinterpret_cast<void*>(sig));
    }
    // Whatever the child left running keeps its filter: it is ended with it.
    killAll();
    return count;
}

// Without a filter: a stop at every call of the child alone.
inline long TraceEvery(pid_t pid, long n, int* pst)
{
    if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    long count = 0;
    int sig = 0;
    int& st = *pst;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(long(sig))) != 0) break;
        sig = 0;
        if (waitpid(pid, &st, 0) != pid || WIFEXITED(st) || WIFSIGNALED(st)) break;
        if (WSTOPSIG(st) != (SIGTRAP | 0x80)) {
            sig = WSTOPSIG(st) == SIGSTOP ? 0 : WSTOPSIG(st);
            continue;
        }
        struct __ptrace_syscall_info info {};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0) continue;
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY || !FileChangingCall(info.entry.nr)) continue;
        if (++count == n) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            return count;
        }
    }
    return count;
}

}  // namespace detail

// Runs fn in a traced child and kills it at the entry of its n-th
// file-changing call (n 0: never). The count of such calls it reached (the
// n-th included), or -1 when the child cannot be traced (under an emulator).
// *pfFinished: the child ended by itself with status 0.
inline long RunKilledAt(const std::function<int()>& fn, long n, bool* pfFinished)
{
    *pfFinished = false;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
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
    const long count = filtered ? detail::TraceFiltered(pid, n, &st) : detail::TraceEvery(pid, n, &st);
    if (count < 0 || (n > 0 && count == n)) return count;
    *pfFinished = WIFEXITED(st) && WEXITSTATUS(st) == 0;
    return count;
}

// A count from the environment (a loop's rounds), else the default.
inline long EnvCount(const char* szName, long def)
{
    const char* v = std::getenv(szName);
    char* end = nullptr;
    long n = v != nullptr ? std::strtol(v, &end, 10) : 0;
    return v != nullptr && end != v && n > 0 ? n : def;
}

}  // namespace harness
