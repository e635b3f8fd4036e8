// The appliance's kernel (Linux 2.6.32 at the newest) in one respect: every
// system call added after it fails with ENOSYS, as there.
#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

#include "harness.h"

namespace harness {

namespace {

// x86_64's calls up to perf_event_open (298) are 2.6.32's; recvmmsg (299)
// came with 2.6.33, and every later call has a higher number.
constexpr unsigned kFirstNewCall = 299;

// Open flags 2.6.32 does not know (O_PATH 2.6.39, O_TMPFILE 3.11): refused,
// so that no code relies on them.
constexpr unsigned kNewOpenFlags = 010000000 | 020000000;

}  // namespace

bool FailNewSystemCalls()
{
#if defined(__x86_64__)
    std::vector<sock_filter> prog;
    auto ret = [&](unsigned action) { prog.push_back(BPF_STMT(BPF_RET | BPF_K, action)); };
    auto load = [&](__u32 offset) { prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); };
    auto jump = [&](unsigned op, unsigned k, unsigned char yes, unsigned char no) {
        prog.push_back(BPF_JUMP(BPF_JMP | op | BPF_K, k, yes, no));
    };
    load(offsetof(seccomp_data, arch));
    jump(BPF_JEQ, AUDIT_ARCH_X86_64, 1, 0);
    ret(SECCOMP_RET_ALLOW);  // a 32-bit call: left alone
    load(offsetof(seccomp_data, nr));
    // The tests' own kill tracer stacks a filter of its own: test equipment,
    // not the product, so it may. This host's C library registers every new
    // thread for restartable sequences once its first thread was, and aborts
    // when it cannot: the appliance's C library never asks.
    jump(BPF_JEQ, SYS_seccomp, 1, 0);
    jump(BPF_JEQ, SYS_rseq, 0, 1);
    ret(SECCOMP_RET_ALLOW);
    // Its getrlimit and setrlimit call prlimit64 on the calling process (pid
    // 0) with no way back either; a call on another process stays refused.
    jump(BPF_JEQ, SYS_prlimit64, 0, 4);
    load(offsetof(seccomp_data, args));
    jump(BPF_JEQ, 0, 0, 1);
    ret(SECCOMP_RET_ALLOW);
    ret(SECCOMP_RET_ERRNO | ENOSYS);
    jump(BPF_JGE, kFirstNewCall, 0, 1);
    ret(SECCOMP_RET_ERRNO | ENOSYS);
    // open(path, flags, ...) and openat(dir, path, flags, ...): the flags'
    // low word (x86_64 is little-endian).
    jump(BPF_JEQ, SYS_open, 0, 2);
    load(offsetof(seccomp_data, args) + 8);
    prog.push_back(BPF_JUMP(BPF_JMP | BPF_JA, 2, 0, 0));
    jump(BPF_JEQ, SYS_openat, 0, 3);
    load(offsetof(seccomp_data, args) + 16);
    jump(BPF_JSET, kNewOpenFlags, 0, 1);
    ret(SECCOMP_RET_ERRNO | EINVAL);
    ret(SECCOMP_RET_ALLOW);
    sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
    // prctl rather than seccomp(2): the filter must not need a call it refuses.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
#else
    errno = ENOTSUP;
    return false;
#endif
}

}  // namespace harness
