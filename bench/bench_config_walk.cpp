// One whole configuration upgrade: a fixture appliance carrying an old build's
// configuration (the installer tests' unit and every step group's old files),
// walked once with previous build 500 and the event "all", migration table
// included, so that every row of both tables is due. What counts is the CPU
// of the walk and of every program it starts (getrusage of the process and of
// its children); the goal is under 2 s on the 2-core machine of scripts/test.
// The figure is the benchmark's manual time (and its counters).
//
// Runs inside the test sandbox: the walk rewrites the unit's settings,
// crontab and schedules, which land in the sandbox's tmpfs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>
#include <sys/resource.h>
#include <syslog.h>

#include "appliance.h"
#include "bench_sandbox.h"
#include "harness.h"
#include "kest/updater_lib.h"
#include "old_unit.h"

namespace {

const char kVersion[] = "/run/bench_walk.VERSION";

double CpuSeconds(int who)
{
    struct rusage u = {};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool MakeOldAppliance()
{
    try {
        appliance::MakeUnit({appliance::Layout::kOther});
        oldunit::MakeOldUnit();
        harness::WriteFile(kVersion, "buildnumber=\"500\"\n");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_config_walk: the fixture appliance could not be made: %s\n", e.what());
        return false;
    }
    return true;
}

// Once: the second walk would find the configuration upgraded already.
void BM_ConfigWalkAllDue(benchmark::State &state)
{
    for (auto _ : state) {
        double self = CpuSeconds(RUSAGE_SELF), children = CpuSeconds(RUSAGE_CHILDREN);
        int rc = DoConfigUpgrade(kVersion, "all", 1);
        self = CpuSeconds(RUSAGE_SELF) - self;
        children = CpuSeconds(RUSAGE_CHILDREN) - children;
        state.SetIterationTime(self + children);
        state.counters["cpu_self_s"] = self;
        state.counters["cpu_children_s"] = children;
        state.counters["result"] = rc;
    }
}
BENCHMARK(BM_ConfigWalkAllDue)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    if (!benchsandbox::Enter("bench_config_walk") || !MakeOldAppliance())
        return 1;
    setlogmask(LOG_UPTO(LOG_EMERG));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
