// Every program of bench/ runs inside the test sandbox of tests/harness: the
// code measured uses the appliance's own paths (/tmp, /etc, /usr/kest, /run,
// /var/log ...), and whatever it writes lands in the sandbox's tmpfs, never on
// the machine. The appliance folders a program needs are made there first.
#pragma once
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "harness_internal.h"

namespace benchsandbox {

// Enters the sandbox and makes the folders (parents first). False, after a
// message, when that fails: the benchmark then refuses to run.
inline bool Enter(const char *who, std::initializer_list<const char *> dirs = {})
{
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
