// `updater -c <event> -p <file>` runs four times at every boot. Its cost with no
// step due, started with fork+exec, beside fork+exec of a program that does
// nothing, built in the same tree; their ratio is what counts.
//
// The installer writes its progress file, update log and platform state, and
// a step that is due rewrites the machine's settings: the whole run happens in
// the test sandbox (needs root), so the machine's own files are never touched.
// Without the sandbox the benchmark refuses to run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"
#include "harness_internal.h"

namespace {

const char kVersionFile[] = "/tmp/bench_VERSION";

bool WriteVersionFile()
{
    // A build past every step: the walk finds nothing due.
    FILE *f = fopen(kVersionFile, "w");
    if (f == nullptr)
        return false;
    fputs("majorversion=\"4\"\nminorversion=\"1\"\nbuildnumber=\"999999\"\n", f);
    return fclose(f) == 0;
}

// fork+exec, output dropped; the exit status, or -1. The child's own CPU time
// is added to *pCpuUs: wall time on a loaded machine says little.
int Spawn(const char *const argv[], double *pCpuUs)
{
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[0], const_cast<char *const *>(argv));
        _exit(127);
    }
    int status = 0;
    struct rusage use = {};
    if (pid < 0 || wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status))
        return -1;
    *pCpuUs += double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e6 + double(use.ru_utime.tv_usec) +
               double(use.ru_stime.tv_usec);
    return WEXITSTATUS(status);
}

// Runs argv once per iteration; reports the child's CPU time per start.
void Starts(benchmark::State &state, const char *const argv[])
{
    double cpuUs = 0;
    for (auto _ : state) {
        // The walk's own result (255 when a build-0 row fails on this bare
        // unit) is not what is measured; a program that did not run is.
        int status = Spawn(argv, &cpuUs);
        if (status < 0 || status == 127) {
            state.SkipWithError("the program failed");
            break;
        }
    }
    state.counters["child_cpu_us"] = benchmark::Counter(cpuUs, benchmark::Counter::kAvgIterations);
}

void BM_TrivialProgram(benchmark::State &state)
{
    const char *const argv[] = {TRIVIAL_PROGRAM, nullptr};
    Starts(state, argv);
}
BENCHMARK(BM_TrivialProgram)->Unit(benchmark::kMicrosecond);

void BM_UpdaterConfigNoStepDue(benchmark::State &state)
{
    const char *const argv[] = {UPDATER_PROGRAM, "-c", "before_service_start", "-p", kVersionFile, nullptr};
    Starts(state, argv);
}
BENCHMARK(BM_UpdaterConfigNoStepDue)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    if (!harness::detail::EnterSandbox() || !harness::detail::StartSandboxLog() || !WriteVersionFile())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
