// The one main of every test program: build the sandbox, then run the tests in it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "harness.h"
#include "harness_internal.h"

int main(int argc, char** argv)
{
#ifdef KEST_TEST_EMULATOR
    // The host cannot exec this program itself (no binfmt handler): death tests
    // re-execute it through a script that starts the emulator.
    std::string self = argv[0];
    std::string relay = harness::detail::EmulatorRelayPath();
    argv[0] = relay.data();
#endif
    testing::InitGoogleTest(&argc, argv);
    // Listing (gtest_discover_tests at build time) runs no test. A death test's
    // re-executed child is already inside its parent's sandbox.
    bool runs_tests = !GTEST_FLAG_GET(list_tests);
    bool in_parent_sandbox = !GTEST_FLAG_GET(internal_run_death_test).empty();
    if (runs_tests && in_parent_sandbox && !harness::detail::InSandbox())
        return 2;
    if (runs_tests && !in_parent_sandbox) {
        int exit_code = 2;
        if (!harness::detail::EnterSandboxWithOwnProcesses(exit_code)) {
            // No exit handlers here: LeakSanitizer's would fork into the
            // namespace, which has ended with its process 1.
            std::fflush(nullptr);
            _exit(exit_code);
        }
        // Before the first test: what the tests start inherits the filter.
        const char* old_kernel = std::getenv(harness::kOldKernelVariable);
        if (old_kernel != nullptr && std::string(old_kernel) == "1" && !harness::FailNewSystemCalls()) {
            std::perror("harness: cannot refuse the system calls newer than Linux 2.6.32, no test is run");
            return 2;
        }
        if (!harness::detail::StartSandboxLog())
            return 2;
    }
#ifdef KEST_TEST_EMULATOR
    if (runs_tests && !in_parent_sandbox && !harness::detail::WriteEmulatorRelay(KEST_TEST_EMULATOR, self))
        return 2;
#endif
    return RUN_ALL_TESTS();
}
