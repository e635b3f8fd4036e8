// Every program of bench/ runs inside the test sandbox of tests/harness: the
// code measured uses the appliance's own paths (/tmp, /etc, /usr/kest, /run,
// /var/log ...), and whatever it writes lands in the sandbox's tmpfs, never on
// the machine. The appliance folders a program needs are made there first.
#pragma once
#include <malloc.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "harness_internal.h"

namespace benchsandbox {

// A benchmark repeats its call in one process. Where a call frees more than
// the allocator's trim threshold (128 KiB) at the top of the heap, that heap
// went back to the kernel after every iteration and was faulted in again by
// the next: a cost of the loop, not of the code, that came and went with the
// size of the input (the space enumeration from about 100 spaces on, the
// iSCSI load's 5 MB of records) and with whether a floor kept some block of
// its own above the freed ones. Paths and floors alike keep their heap. (A
// trim threshold that is set also fixes the threshold above which blocks are
// mapped one by one at its 128 KiB start: it is raised with it, as the
// allocator itself raises it after the first such block is freed.)
inline void KeepHeap()
{
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

// Enters the sandbox and makes the folders (parents first). False, after a
// message, when that fails: the benchmark then refuses to run.
inline bool Enter(const char *who, std::initializer_list<const char *> dirs = {})
{
    KeepHeap();
    if (!harness::detail::EnterSandbox() || !harness::detail::StartSandboxLog()) {
        std::fprintf(stderr, "%s: refusing to run outside the test sandbox (run as root)\n", who);
        return false;
    }
    for (const char *d : dirs)
        if (mkdir(d, 0755) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "%s: mkdir %s: %s\n", who, d, std::strerror(errno));
            return false;
        }
    return true;
}

} // namespace benchsandbox

// The main() of a program that needs nothing but the sandbox (and
// <benchmark/benchmark.h>).
#define BENCHSANDBOX_MAIN(who)                  \
    int main(int argc, char **argv)             \
    {                                           \
        if (!benchsandbox::Enter(who))          \
            return 1;                           \
        benchmark::Initialize(&argc, argv);     \
        benchmark::RunSpecifiedBenchmarks();    \
        benchmark::Shutdown();                  \
        return 0;                               \
    }
