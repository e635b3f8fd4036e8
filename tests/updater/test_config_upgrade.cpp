// The whole configuration upgrade on a fixture appliance (the installer
// tests' unit) carrying an old build's configuration (every step group's old
// files): each event walked twice over the real tables, the installation's
// sequence with its second boot, the crontab that several groups edit, and
// the built program, for -c and for an installation's final pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "../updater_lib/old_unit.h"
#include "../updater_lib/step_twice.h"
#include "appliance.h"
#include "harness.h"
#include "kest/updater_lib.h"
#include "kest/updt_system.h"
#include "program_exec.h"
#include "step/step_names.h"

namespace {

using appliance::Layout;

// The previous build of every walk here: older than every row.
constexpr unsigned kPrev = 500;
const char kPrevVersion[] = "/run/prev.VERSION";

// The boot events in the order a boot runs them.
const std::vector<std::string> kBootEvents = {"before_network_start", "before_space_assemble",
                                              "before_holvid_start", "before_service_start"};

unsigned EventCode(const std::string &e)
{
    return e == "before_network_start"    ? UPDT_EVENT_BEFORE_NETWORK_START
           : e == "before_space_assemble" ? UPDT_EVENT_BEFORE_SPACE_ASSEMBLE
           : e == "before_holvid_start"   ? UPDT_EVENT_BEFORE_HOLVID_START
           : e == "before_service_start"  ? UPDT_EVENT_BEFORE_SERVICE_START
                                          : UPDT_EVENT_ALL;
}

void OldAppliance()
{
    appliance::MakeUnit({Layout::kOther});
    oldunit::MakeOldUnit();
    harness::WriteFile(KPLAT_DIR "/clock", "1700000000\n");
    harness::WriteFile(kPrevVersion, "buildnumber=\"" + std::to_string(kPrev) + "\"\n");
}

// The rows of a table an event runs from build kPrev on, in table order.
std::vector<std::string> Due(const UPDTSTEP *table, const char *const *names, const std::string &event)
{
    std::vector<std::string> due;
    for (int i = 0; table[i].fn != nullptr; ++i)
        if ((table[i].build == 0 || table[i].build >= kPrev) &&
            (event == "all" || table[i].event == EventCode(event)))
            due.push_back(names[i]);
    return due;
}

std::vector<std::string> Names(const std::vector<steptwice::Ran> &run)
{
    std::vector<std::string> names;
    for (const auto &r : run)
        names.push_back(r.name);
    return names;
}

class EachEvent : public testing::TestWithParam<std::string> {};

}  // namespace

// Each event with the migration table, twice over the old unit: the same
// tree after the second walk, every row's results within its declared pair,
// and the rows run exactly the due rows of both tables, in table order.
TEST_P(EachEvent, WalkedTwiceLeavesTheSameTree)
{
    const std::string event = GetParam();
    steptwice::WalkRuns w = steptwice::WalkTwice(OldAppliance, {}, kPrev, {{event.c_str(), 1}},
                                                 steptwice::Twice().Expect(steptwice::Change::kEither));
    std::vector<std::string> due = Due(gStepTable, gStepNames, event);
    for (const auto &name : Due(gMigrateStepTable, gMigrateStepNames, event))
        due.push_back(name);
    EXPECT_EQ(Names(w.first), due);
}

INSTANTIATE_TEST_SUITE_P(WholeUpgrade, EachEvent,
                         testing::Values("before_network_start", "before_space_assemble", "before_holvid_start",
                                         "before_service_start", "all"));

// An installation's "all" pass, then the boot events; the second boot
// changes nothing. After both, the crontab that several groups edit holds
// each job once, none of the obsolete lines, and the automatic-update job.
TEST(WholeUpgrade, InstallationThenTwoBoots)
{
    std::string oldCrontab;
    auto installed = [&] {
        OldAppliance();
        oldCrontab = harness::ReadFile("/etc/crontab");
        DoConfigUpgrade(kPrevVersion, "all", 0);
    };
    std::vector<steptwice::Walk> boot;
    for (const auto &e : kBootEvents)
        boot.push_back({e.c_str(), 1});
    steptwice::WalkRuns w = steptwice::WalkTwice(installed, {}, kPrev, boot,
                                                 steptwice::Twice().Expect(steptwice::Change::kEither));
    EXPECT_FALSE(w.first.empty());

    const std::string crontab = harness::ReadFile("/etc/crontab");
    std::vector<std::string> lines;
    for (size_t at = 0; at < crontab.size();) {
        size_t end = crontab.find('\n', at);
        lines.push_back(crontab.substr(at, end - at));
        at = end == std::string::npos ? crontab.size() : end + 1;
    }
    std::set<std::string> once;
    for (const auto &l : lines) {
        EXPECT_TRUE(once.insert(l).second) << "twice: " << l;
        EXPECT_EQ(l.find("vacuumdb"), std::string::npos) << l;
        EXPECT_EQ(l.find("/bin/rm -f /var/log/*.html"), std::string::npos) << l;
    }
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &l) { return l.find("/usr/kest/bin/autoupdate.php") != l.npos; }),
              1);
    EXPECT_NE(crontab.find("30\t22\t*\t*\t1,5\troot\t/sbin/poweroff\n"), std::string::npos) << crontab;
    EXPECT_NE(oldCrontab.find("vacuumdb"), std::string::npos);
}

#ifdef UPDATER_PROGRAM

namespace {

// The build-0 rows' failure line and the line before every other row that runs.
size_t EngineLines(size_t from, const std::string &text)
{
    std::vector<std::string> lines = harness::SyslogLines();
    size_t n = 0;
    for (size_t i = from; i < lines.size(); ++i)
        n += lines[i].find(text) != std::string::npos;
    return n;
}

size_t DueWithBuild(const std::string &event)
{
    size_t n = 0;
    for (int i = 0; gStepTable[i].fn != nullptr; ++i)
        n += gStepTable[i].build >= kPrev && (event == "all" || gStepTable[i].event == EventCode(event));
    return n;
}

// Summaries of steps that run at each event they are due at, whatever the unit.
const std::vector<std::pair<std::string, std::string>> kSummaries = {
    {"before_service_start", "UpdateCrondConf"},
    {"before_service_start", "UpdateUnlinkManUtil, err: 0"},
    {"before_holvid_start", "UpdateSchedPowerConfig, err="},
};

}  // namespace

// updater -c for each event, as a boot runs it after an installation: the
// first time over the old unit, the configuration is upgraded; the second
// time the exit status is the walk's result from the steps' own results
// (measured through the recording walk) and the tree does not change.
TEST(WholeUpgrade, ProgramForEachEvent)
{
    OldAppliance();
    const std::vector<std::string> events = {"all", "before_network_start", "before_space_assemble",
                                             "before_holvid_start", "before_service_start"};
    for (const auto &e : events) {
        SCOPED_TRACE(e);
        size_t from = harness::SyslogLines().size();
        updtest::Outcome o = updtest::Exec(UPDATER_PROGRAM, {"-c", e, "-p", kPrevVersion});
        EXPECT_TRUE(o.status == 0 || o.status == 255) << o.status;
        EXPECT_EQ(EngineLines(from, "Original version number before upgrade: 500, event: " + e), 1u);
        EXPECT_EQ(EngineLines(from, "update config for version: "), DueWithBuild(e));
        for (const auto &[event, summary] : kSummaries)
            if (event == e || e == "all") {
                EXPECT_GE(EngineLines(from, " " + summary), 1u) << summary;
            }
    }
    const std::string info = harness::ReadFile("/etc/kestinfo.conf");
    EXPECT_NE(info.find("codepage=\"cht\""), std::string::npos) << info;
    EXPECT_EQ(info.find("eventtest"), std::string::npos);
    EXPECT_EQ(harness::ReadFile("/etc/crontab").find("vacuumdb"), std::string::npos);

    // Again: the steady state. Each event's status follows from its rows'
    // results, taken through the recording walk on the same tree.
    for (const auto &e : events) {
        SCOPED_TRACE(e + " again");
        steptwice::WalkRuns w = steptwice::WalkTwice([] {}, {}, kPrev, {{e.c_str(), 1}},
                                                     steptwice::Twice().Expect(steptwice::Change::kNoChange));
        bool failed = std::any_of(w.second.begin(), w.second.end(), [](const steptwice::Ran &r) { return r.result < 0; });
        steptwice::Snapshot before = steptwice::Snap();
        updtest::Outcome o = updtest::Exec(UPDATER_PROGRAM, {"-c", e, "-p", kPrevVersion});
        EXPECT_EQ(o.status, failed ? 255 : 0);
        // Its line names the steps that gave -1, in run order.
        std::string gaveMinusOne;
        for (const steptwice::Ran &r : w.second)
            if (r.result < 0)
                gaveMinusOne += " " + r.name;
        EXPECT_EQ(o.err, failed ? "updater: configuration upgrade failed (code 255): for the event [" + e +
                                      "] these steps gave -1:" + gaveMinusOne + "\n"
                                : "");
        // The program logs each start to its own update log.
        EXPECT_EQ(steptwice::detail::Differences(before, steptwice::Snap(), {"/var/log/kestupdate.log"}), "");
    }
}

// A good installation whose unit carries an old build's configuration: its
// final "all" pass (previous build 1000, the unit's) runs the real rows and
// the configuration is upgraded; the installation itself ends as it would.
TEST(WholeUpgrade, InstallationUpgradesTheConfiguration)
{
    appliance::MakeUnit({Layout::kOther});
    oldunit::MakeOldUnit();
    appliance::MakeUpdate(Layout::kOther, {}, UPDATER_PROGRAM);
    EXPECT_EQ(updtest::Exec(appliance::kUpd + "/updater", {}).status, 0);
    EXPECT_EQ(harness::ReadFile(UPDT_PROGRESS_FILE).substr(0, 3), "R:0");
    EXPECT_TRUE(harness::SyslogContains("Congratulation!! The update has been completed!!"));
    const std::string info = harness::ReadFile("/etc/kestinfo.conf");
    // Rows of build 1000 and later, and the build-0 rows, ran; older ones did not.
    EXPECT_NE(info.find("fan_config_type_internal=\"low_stop\""), std::string::npos) << info;
    EXPECT_NE(info.find("codepage=\"950\""), std::string::npos) << info;
    const std::string crontab = harness::ReadFile("/etc/crontab");
    EXPECT_EQ(crontab.find("vacuumdb"), std::string::npos);
    EXPECT_NE(crontab.find("/usr/kest/bin/autoupdate.php"), std::string::npos);
    EXPECT_TRUE(harness::Exists(UPDT_QUILLMERE_OLDCONF "/main.cf"));
}

#endif  // UPDATER_PROGRAM
