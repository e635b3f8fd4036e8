/*
 * Checks how a table of configuration steps is walked for a given previous build and event, using
 * fake steps that do no real work. Each fake step notes its id in a shared list and fails when
 * that id is in a second shared list, so a test sets both lists, calls the engine, then compares
 * the ids run and the result. The version file is written afresh for the walks, because the
 * previous build is read from it. Further tests cover the log lines and a single row run without a
 * table.
 */
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kest/updater_lib.h"
#include "kest/updt.h"

namespace {

// Ids in the order the steps ran. It outlives a test, so a test that compares it has to clear it
// first.
std::vector<int> gRan;
std::vector<int> gFailing;

// The id is a template argument because a table row holds a plain function pointer that takes
// nothing: each N gives a separate function that knows its own row.
template <int N>
int Step()
{
    // Recorded before the failure check, so a step that fails still appears among those that ran.
    gRan.push_back(N);
    for (int f : gFailing)
        if (f == N)
            return -1;
    return N == 7 ? 1 : 0;  // a positive result is no failure
}

// Main table: ids are the row numbers; unsorted builds as on the appliance.
const UPDTSTEP kMain[] = {
    {1806, Step<0>, UPDT_EVENT_BEFORE_SERVICE_START},
    {1537, Step<1>, UPDT_EVENT_BEFORE_SERVICE_START},
    {0, Step<2>, UPDT_EVENT_BEFORE_SERVICE_START},
    {0, Step<3>, UPDT_EVENT_BEFORE_NETWORK_START},
    {1806, Step<4>, UPDT_EVENT_BEFORE_NETWORK_START},
    {547, Step<5>, UPDT_EVENT_BEFORE_NETWORK_START},
    {2636, Step<6>, UPDT_EVENT_BEFORE_HOLVID_START},
    {1807, Step<7>, UPDT_EVENT_BEFORE_SERVICE_START},
    {0, nullptr, UPDT_EVENT_ALL},
    {0, Step<99>, UPDT_EVENT_ALL},  // past the end row: never runs
};
// Ids start at 10 so that one list shows which table a step came from and in what order: {3, 11}
// means the main table's row 3, then this table's row 11.
const UPDTSTEP kMigrate[] = {
    {0, Step<10>, UPDT_EVENT_BEFORE_SPACE_ASSEMBLE},
    {0, Step<11>, UPDT_EVENT_BEFORE_NETWORK_START},
    {0, nullptr, UPDT_EVENT_ALL},
};

// The ran list is compared as a whole, so order and repeats count, not just which steps ran.
struct Case {
    const char *name;
    const char *versionFile;  // content, or nullptr for a missing file
    const char *event;
    int withMigration;
    std::vector<int> failing;
    std::vector<int> ran;
    int result;
};

}  // namespace

TEST(ConfigUpgrade, WalkTable)
{
    // Example for the first case: with previous build 1806, rows 1 (1537) and 5 (547) are older
    // and skipped, rows 2 and 3 have build 0 and run regardless, and 1806, 1807 and 2636 are not
    // below 1806, which leaves 0, 2, 3, 4, 6, 7.
    const Case cases[] = {
        {"all runs build-0 rows and builds at least the previous", "buildnumber=\"1806\"\n", "all", 0, {},
         {0, 2, 3, 4, 6, 7}, 0},
        {"named event", "buildnumber=1806\n", "before_network_start", 0, {}, {3, 4}, 0},
        {"service event, equal build runs", "majorversion=\"4\"\nbuildnumber=\"1807\"\n", "before_service_start", 0,
         {}, {2, 7}, 0},
        {"old build runs everything of its event", "buildnumber=1\n", "before_network_start", 0, {}, {3, 4, 5}, 0},
        {"migration table after the main table", "buildnumber=2636\n", "before_network_start", 1, {}, {3, 11}, 0},
        {"migration with all", "buildnumber=9999\n", "all", 1, {}, {2, 3, 10, 11}, 0},
        {"no migration without the flag", "buildnumber=9999\n", "before_space_assemble", 0, {}, {}, 0},
        {"two failures, the walk goes on", "buildnumber=1\n", "all", 1, {0, 3},
         {0, 1, 2, 3, 4, 5, 6, 7, 10, 11}, -1},
        {"failing migration step", "buildnumber=1\n", "before_space_assemble", 1, {10}, {10}, -1},
        {"unknown event case", "buildnumber=1\n", "ALL", 1, {}, {}, -1},
        {"empty event", "buildnumber=1\n", "", 1, {}, {}, -1},
        {"build not a number", "buildnumber=abc\n", "all", 1, {}, {}, -1},
        {"build zero", "buildnumber=0\n", "all", 1, {}, {}, -1},
        // A build beyond 32 bits must not wrap into an old build and run every row.
        {"build 2^32+1", "buildnumber=4294967297\n", "all", 1, {}, {}, -1},
        {"build beyond 64 bits", "buildnumber=99999999999999999999999\n", "all", 1, {}, {}, -1},
        {"negative build", "buildnumber=-1\n", "all", 1, {}, {}, -1},
        {"largest 32-bit build", "buildnumber=4294967295\n", "before_network_start", 0, {}, {3}, 0},
        {"no build key", "majorversion=4\n", "all", 1, {}, {}, -1},
        {"missing version file", nullptr, "all", 1, {}, {}, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the missing-file case would read the file left by the case before it.
        unlink("/etc.defaults/VERSION");
        if (c.versionFile != nullptr)
            harness::WriteFile("/etc.defaults/VERSION", c.versionFile);
        gRan.clear();
        gFailing = c.failing;
        EXPECT_EQ(DoConfigUpgradeIn("/etc.defaults/VERSION", c.event, c.withMigration, kMain, kMigrate), c.result);
        EXPECT_EQ(gRan, c.ran);
    }
}

TEST(ConfigUpgrade, LogLines)
{
    harness::WriteFile("/tmp/VERSION", "buildnumber=\"abc\"\n");
    EXPECT_EQ(DoConfigUpgradeIn("/tmp/VERSION", "all", 0, kMain, kMigrate), -1);
    EXPECT_TRUE(harness::SyslogContains("bad original version number: abc, event: all"));
    EXPECT_EQ(DoConfigUpgradeIn("/tmp/none", "all", 0, kMain, kMigrate), -1);
    EXPECT_TRUE(harness::SyslogContains("failed to get buildnumber from /tmp/none"));
    // The file still holds the bad build abc, yet the line expected next is the one about the
    // event.
    EXPECT_EQ(DoConfigUpgradeIn("/tmp/VERSION", "ALL", 0, kMain, kMigrate), -1);
    EXPECT_TRUE(harness::SyslogContains("bad parameters: ALL"));
    EXPECT_EQ(DoConfigUpgradeIn("", "all", 0, kMain, kMigrate), -1);
    EXPECT_EQ(DoConfigUpgradeIn(nullptr, "all", 0, kMain, kMigrate), -1);
    EXPECT_EQ(DoConfigUpgradeIn("/tmp/VERSION", nullptr, 0, kMain, kMigrate), -1);

    harness::WriteFile("/tmp/VERSION", "buildnumber=\"1806\"\n");
    // Row 2 has build 0, so the 1806 expected in the failure line is not that row's own build; it
    // equals the original number.
    gFailing = {2};
    EXPECT_EQ(DoConfigUpgradeIn("/tmp/VERSION", "before_service_start", 0, kMain, kMigrate), -1);
    EXPECT_TRUE(harness::SyslogContains("Original version number before upgrade: 1806, event: before_service_start"));
    // Build 1807 belongs to row 7, which stands after the failing row 2, so this line comes from a
    // row beyond the failure.
    EXPECT_TRUE(harness::SyslogContains("update config for version: 1807"));
    EXPECT_TRUE(harness::SyslogContains("failed to update config for version: 1806"));
    // The list is global: left set, it would make row 2 fail in any later test that does not
    // assign it.
    gFailing.clear();
}

TEST(ConfigUpgrade, SingleRow)
{
    gRan.clear();
    EXPECT_EQ(UPDTRunConfigStep(nullptr, 1, UPDT_EVENT_ALL), -1);
    EXPECT_EQ(UPDTRunConfigStep(&kMain[8], 1, UPDT_EVENT_ALL), -1);  // the end row
    // Previous build 1538 is newer than the row's 1537, so the step is skipped, and a skip counts
    // as success. The next call, with equal builds, runs it, hence a single 1 in the list.
    EXPECT_EQ(UPDTRunConfigStep(&kMain[1], 1538, UPDT_EVENT_ALL), 0);
    EXPECT_EQ(UPDTRunConfigStep(&kMain[1], 1537, UPDT_EVENT_ALL), 0);
    EXPECT_EQ(gRan, std::vector<int>{1});
}
