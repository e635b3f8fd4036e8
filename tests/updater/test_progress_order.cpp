// Every progress value a whole run writes, in order: the program is linked with
// --wrap=UPDTSetProgress, so each call passes through the recorder below.
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "appliance.h"
#include "kest/updt_main.h"

using appliance::Layout;
using appliance::kUpd;

namespace {

std::vector<std::pair<char, int>> gSeen;

}  // namespace

extern "C" int __real_UPDTSetProgress(char letter, int value);

extern "C" int __wrap_UPDTSetProgress(char letter, int value)
{
    gSeen.emplace_back(letter, value);
    return __real_UPDTSetProgress(letter, value);
}

namespace {

std::string Shown(const std::vector<std::pair<char, int>> &seen)
{
    std::string text;
    for (const auto &[letter, value] : seen)
        text += std::string(1, letter) + ":" + std::to_string(value) + " ";
    return text;
}

// "" when the letters come as A, P, C, R and no value drops within its letter;
// only the last value may be the negated code of a failure.
std::string OrderBroken(const std::vector<std::pair<char, int>> &seen, int code)
{
    const std::string order = "APCR";
    if (seen.empty())
        return "nothing recorded";
    const size_t steps = code == 0 ? seen.size() : seen.size() - 1;
    for (size_t i = 0; i < steps; ++i) {
        const auto [letter, value] = seen[i];
        if (order.find(letter) == std::string::npos || value < 0 || value > 100)
            return "value " + std::to_string(i) + " out of range";
        if (i == 0)
            continue;
        const auto [before, last] = seen[i - 1];
        if (order.find(letter) < order.find(before))
            return "letter " + std::to_string(i) + " goes back";
        if (letter == before && value < last)
            return "value " + std::to_string(i) + " drops";
    }
    if (code != 0) {
        const auto [letter, value] = seen.back();
        if (value != -code || (steps > 0 && order.find(letter) < order.find(seen[steps - 1].first)))
            return "final value is not the code";
    }
    return "";
}

struct Case {
    const char *name;  // the test's name
    const char *what;
    bool flashOnly, diskOnly;
    std::vector<std::string> args;
    std::function<void(appliance::UpdateOptions &)> setUp;
    std::function<void()> beforeRun;
    int code;
};

const Case kCases[] = {
    {"Good", "good", false, false, {}, {}, {}, 0},
    {"GroupUpdate", "group update", false, false, {"-g"}, {}, {}, 0},
    {"RestoreVolume", "restore volume", false, false, {"-r", "/volume1"}, {}, {}, 0},
    {"Decompressed", "decompressed", false, false, {"-x"}, {}, {}, 0},
    {"MovedPartitions", "moved partitions", true, false, {}, [](auto &u) { u.kernelTooBig = u.noRdNoLib = true; }, {}, 0},
    {"SameBuild", "same build", false, false, {}, [](auto &u) { u.version["buildnumber"] = "1000"; }, {}, 10},
    {"CorruptArchive", "corrupt archive", false, false, {"-x"}, [](auto &u) { u.corruptArchive = true; }, {}, 26},
    {"ReleaseFails", "release fails", false, false, {}, {},
     [] { harness::WriteFile(kUpd + "/uboot_do_upd.sh", "echo 5 > " KPLAT_DIR "/syscall405\n"); }, 23},
    {"BootVerificationFails", "boot verification fails", false, true, {}, {},
     // The list's first CRC no longer fits the image installed.
     [] { appliance::EditListAfterAnalysis("1s/^[^ ]*/1/"); }, 21},
};

int RunMain(std::vector<std::string> args)
{
    args.insert(args.begin(), kUpd + "/updater");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return UPDTMain(int(args.size()), argv.data());
}

// One test per layout and run: each is a whole installation.
class ProgressOrder : public testing::TestWithParam<std::tuple<Layout, size_t>> {};

}  // namespace

// In runs without a retry the progress only moves forward, on every layout.
TEST_P(ProgressOrder, LettersInOrderValuesNeverDrop)
{
    const auto [l, index] = GetParam();
    const Case &c = kCases[index];
    if (harness::kEmulated && l == Layout::kDiskBoot)
        GTEST_SKIP() << "qemu-user loses semctl(SETVAL) on s390x, so the boot lock's semaphore never opens";
    {
        SCOPED_TRACE(c.what);
        int result = updtest::InChild([&] {
            appliance::UpdateOptions update;
            if (c.setUp)
                c.setUp(update);
            appliance::MakeUnit({l});
            appliance::MakeUpdate(l, update);
            if (c.beforeRun)
                c.beforeRun();
            gSeen.clear();
            const int code = RunMain(c.args);
            std::string broken = code == c.code ? OrderBroken(gSeen, code) : "code " + std::to_string(code);
            // Group updates skip the analysis: from 'A':10 straight to 'P':0.
            if (broken.empty() && c.args == std::vector<std::string>{"-g"} &&
                (gSeen.size() < 3 || gSeen[1] != std::make_pair('A', 10) || gSeen[2] != std::make_pair('P', 0)))
                broken = "group update does not go from A:10 to P:0";
            if (broken.empty() && code == 0 &&
                (gSeen.front() != std::make_pair('A', 0) || gSeen.back() != std::make_pair('R', 0)))
                broken = "a good run does not go from A:0 to R:0";
            if (!broken.empty())
                fprintf(stderr, "%s: %s\n", broken.c_str(), Shown(gSeen).c_str());
            return broken.empty() ? 0 : 1;
        });
        EXPECT_EQ(result, 0);
    }
}

namespace {

// Every run on every layout it applies to.
std::vector<std::tuple<Layout, size_t>> Runs()
{
    std::vector<std::tuple<Layout, size_t>> runs;
    for (Layout l : {Layout::kOther, Layout::kQuorin, Layout::kDiskBoot})
        for (size_t i = 0; i < std::size(kCases); ++i)
            if (!(kCases[i].flashOnly && l == Layout::kDiskBoot) && !(kCases[i].diskOnly && l != Layout::kDiskBoot))
                runs.emplace_back(l, i);
    return runs;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Layouts, ProgressOrder, testing::ValuesIn(Runs()),
                         [](const testing::TestParamInfo<std::tuple<Layout, size_t>> &i) {
                             const Layout l = std::get<0>(i.param);
                             return std::string(l == Layout::kOther    ? "Other"
                                                : l == Layout::kQuorin ? "Quorin"
                                                                       : "DiskBoot") +
                                    "_" + kCases[std::get<1>(i.param)].name;
                         });

// The recorder itself: a value written directly passes through it to the file.
TEST(ProgressOrder, RecorderPassesValuesOn)
{
    gSeen.clear();
    EXPECT_EQ(UPDTSetProgress('P', 42), 0);
    ASSERT_EQ(gSeen.size(), 1u);
    EXPECT_EQ(gSeen[0], std::make_pair('P', 42));
    EXPECT_EQ(harness::ReadFile(UPDT_PROGRESS_FILE).substr(0, 4), "P:42");
}
