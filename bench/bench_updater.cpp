// `updater -c <event> -p <file>` runs four times at every boot. Its cost with no
// step due, started with fork+exec, beside fork+exec of a program that does
// nothing, built in the same tree; their ratio is what counts.
//
// The installer writes its progress file, update log and platform state under
// /tmp, /var/log and /run: the whole run first moves into a private mount
// namespace with a fresh tmpfs on each (needs root), so the machine's own files
// are never touched. Without that namespace the benchmark refuses to run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char kVersionFile[] = "/tmp/bench_VERSION";

bool PrivateDirs()
{
    if (unshare(CLONE_NEWNS) != 0) {
        perror("bench_updater: unshare(CLONE_NEWNS) (run as root)");
        return false;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        perror("bench_updater: making mounts private");
        return false;
    }
    for (const char *dir : {"/tmp", "/var/log", "/run"}) {
        if (mount("tmpfs", dir, "tmpfs", 0, "size=16m,mode=1777") != 0) {
            fprintf(stderr, "bench_updater: tmpfs on %s: ", dir);
            perror(nullptr);
            return false;
        }
    }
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
        if (Spawn(argv, &cpuUs) != 0) {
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
    const char *const argv[] = {UPDATER_PROGRAM, "-c", "before_network_start", "-p", kVersionFile, nullptr};
    Starts(state, argv);
}
BENCHMARK(BM_UpdaterConfigNoStepDue)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    if (!PrivateDirs())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
