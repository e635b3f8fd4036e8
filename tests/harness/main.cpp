// The one main of every test program: build the sandbox, then run the tests in it.
#include <gtest/gtest.h>

#include "harness_internal.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Listing (gtest_discover_tests at build time) runs no test. A death test's
    // re-executed child is already inside its parent's sandbox.
    bool runs_tests = !GTEST_FLAG_GET(list_tests);
    bool in_parent_sandbox = !GTEST_FLAG_GET(internal_run_death_test).empty();
    if (runs_tests && !(in_parent_sandbox ? harness::detail::InSandbox() : harness::detail::EnterSandbox()))
        return 2;
    return RUN_ALL_TESTS();
}
