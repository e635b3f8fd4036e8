// Kills a child at an exact point: the entry of its n-th system call that
// changes a file (a write, rename, unlink, truncate, link or folder change).
// The call itself never runs. Processes the child starts are not counted.
#pragma once

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace harness {

inline bool FileChangingCall(unsigned long long nr)
{
    static const long calls[] = {
        SYS_write,  SYS_writev, SYS_pwrite64, SYS_pwritev, SYS_renameat, SYS_renameat2, SYS_unlinkat,
        SYS_ftruncate, SYS_linkat, SYS_mkdirat, SYS_fchmod, SYS_fchown,
#ifdef SYS_rename
        SYS_rename, SYS_unlink, SYS_truncate, SYS_link, SYS_mkdir, SYS_rmdir,
#endif
    };
    for (long c : calls)
        if (nr == static_cast<unsigned long long>(c)) return true;
    return false;
}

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
        raise(SIGSTOP);
        _exit(fn());
    }
    int st = 0;
    if (waitpid(pid, &st, 0) != pid || !WIFSTOPPED(st)) return -1;
    if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    long count = 0;
    int sig = 0;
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
