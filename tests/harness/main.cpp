// The one main of every test program: build the sandbox, then run the tests in it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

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
        if (!harness::detail::StartSandboxLog())
            return 2;
    }
#ifdef KEST_TEST_EMULATOR
    if (runs_tests && !in_parent_sandbox && !harness::detail::WriteEmulatorRelay(KEST_TEST_EMULATOR, self))
        return 2;
#endif
    return RUN_ALL_TESTS();
}
