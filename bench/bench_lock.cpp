// An uncontended take and release of a named lock beside a bare open, flock and
// flock(LOCK_UN) pair on a file of the same file system.
//
// The named locks live at the fixed path /tmp/lock: the run happens inside the
// test sandbox (bench_sandbox.h), so the machine's own /tmp/lock is never touched.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "bench_sandbox.h"
#include "kest/file_lock.h"

namespace {

void BM_NamedLockTakeRelease(benchmark::State &state)
{
    for (auto _ : state) {
        if (KLIBCFileLock(2054, 0) != 0 || KLIBCFileUnlock(2048) != 0) {
            state.SkipWithError("named lock failed");
            break;
        }
    }
}
BENCHMARK(BM_NamedLockTakeRelease);

void BM_BareOpenFlock(benchmark::State &state)
{
    const char *path = "/tmp/bench_flock_file";
    int fd0 = open(path, O_WRONLY | O_CREAT, 0644);
    if (fd0 >= 0) {
        close(fd0);
    }
    for (auto _ : state) {
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0 || flock(fd, LOCK_UN) != 0) {
            state.SkipWithError("bare flock failed");
            break;
        }
        close(fd);
    }
}
BENCHMARK(BM_BareOpenFlock);

} // namespace

int main(int argc, char **argv)
{
    if (!benchsandbox::Enter("bench_lock")) {
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
