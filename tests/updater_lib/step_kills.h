// A step killed at one of its file changes, then run again to its end: the
// files must be those of one uninterrupted run, with no temporary file left.
// The walk runs once per unit, at the first boot of the new build, when a power
// cut is most likely; the next boot runs the due steps again.
//
//     stepkills::KilledThenRerun(fixture, UpdateFoo, {0}, 6);
//
// The fixture must rebuild every file the step reads or writes. Where the
// step cannot be traced (qemu-user) the test is skipped: a caller that checks
// more after it returns first when IsSkipped(). The suite
// tries `sample` points spread over the step's file changes, shifted by a seed
// that changes daily (KEST_KILL_SEED sets it); KEST_STEP_KILLS=all tries every
// point, KEST_STEP_KILLS=<n> n of them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kill_point.h"
#include "step_twice.h"

namespace stepkills {

// The kill points among 1..total and the seed that placed them.
inline std::vector<long> Points(long total, long sample, long *pSeed)
{
    const char *env = std::getenv("KEST_STEP_KILLS");
    if (env != nullptr)
        sample = std::strcmp(env, "all") == 0 ? total : std::atol(env);
    *pSeed = harness::EnvCount("KEST_KILL_SEED", long(std::time(nullptr) / 86400));
    std::vector<long> points;
    if (total <= 0 || sample <= 0)
        return points;
    if (sample >= total) {
        for (long n = 1; n <= total; ++n)
            points.push_back(n);
        return points;
    }
    // Evenly spread, the whole pattern moved by the seed within one gap.
    const long shift = *pSeed % (total / sample);
    for (long i = 0; i < sample; ++i)
        points.push_back(1 + (i * total / sample + shift) % total);
    return points;
}

// A power cut empties /tmp (a tmpfs): what a killed run left there is gone
// at the next boot.
inline steptwice::Snapshot OutsideTmp(steptwice::Snapshot snap)
{
    std::erase_if(snap, [](const auto &entry) { return entry.first.rfind("/tmp/", 0) == 0; });
    return snap;
}

// The step killed at each sampled point after the fixture, then run again: its
// result must be one of rerunResults (a rerun that finds nothing left to do
// may answer as a second run does) and every file as after one uninterrupted run
// (except the paths in mayDiffer), /tmp left out.
// Paths for which `leftAlone` answers true are left out of every snapshot (what
// a killed run may leave that the rerun does not take, named in the test).
inline void KilledThenRerun(const std::function<void()> &fixture, int (*step)(void), const std::set<int> &rerunResults, long sample,
                            const std::set<std::string> &mayDiffer = {},
                            const std::function<bool(const std::string &)> &leftAlone = {})
{
    auto OutsideTmp = [&leftAlone](steptwice::Snapshot snap) {
        snap = stepkills::OutsideTmp(std::move(snap));
        if (leftAlone)
            std::erase_if(snap, [&](const auto &entry) { return leftAlone(entry.first); });
        return snap;
    };
    fixture();
    const steptwice::Snapshot before = OutsideTmp(steptwice::Snap());
    bool finished = false;
    const long total = harness::RunKilledAt([step] { return step() & 0xff; }, 0, &finished);
    if (total < 0)
        GTEST_SKIP() << "the step cannot be traced here";
    const steptwice::Snapshot good = OutsideTmp(steptwice::Snap());
    ASSERT_GT(total, 0) << "the step changed no file";
    long seed = 0;
    for (long n : Points(total, sample, &seed)) {
        fixture();
        harness::RunKilledAt([step] { return step() & 0xff; }, n, &finished);
        const int r = step();
        const steptwice::Snapshot after = OutsideTmp(steptwice::Snap());
        const std::string d = steptwice::detail::Differences(good, after, mayDiffer);
        const std::string left = steptwice::detail::Leftovers(before, after);
        if (rerunResults.count(r) == 0 || !d.empty() || !left.empty())
            ADD_FAILURE() << "killed at file change " << n << " of " << total << " (seed " << seed
                          << "), rerun gave " << r << (d.empty() ? "" : ", files differ from one run's:\n") << d
                          << (left.empty() ? "" : ", temporary files left:\n") << left;
    }
}

}  // namespace stepkills
