// Counting and removing a 20,000-file tree (200 folders of 100 files of
// 1 KiB) with the backup helpers, beside nftw doing the same in the same run:
// nftw(FTW_PHYS) summing st_size, and nftw(FTW_DEPTH|FTW_PHYS) with remove().
//
// Runs inside the test sandbox (bench_sandbox.h), the tree in its /tmp;
// nothing reaches the host.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "bench_sandbox.h"
#include "kest/backup.h"

namespace {

const char kTree[] = "/tmp/tree";

// The results of mkdir are not looked at: a folder that could not be made shows up as a failed
// open below, which aborts. Files already there are overwritten with the same 1,024 bytes.
void MakeTree(const char *top)
{
    std::string bytes(1024, 'd');
    mkdir(top, 0755);
    for (int d = 0; d < 200; ++d) {
        std::string dir = std::string(top) + "/d" + std::to_string(d);
        mkdir(dir.c_str(), 0755);
        for (int f = 0; f < 100; ++f) {
            int fd = open((dir + "/f" + std::to_string(f)).c_str(), O_WRONLY | O_CREAT, 0644);
            if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) abort();
            close(fd);
        }
    }
}

struct Setup {
    Setup()
    {
        // Lets only emergency messages through to syslog, so logging adds little to the timed
        // work.
        setlogmask(LOG_UPTO(LOG_EMERG));
        MakeTree(kTree);
    }
};

// The function's static is constructed on the first call only, so the benchmarks share one kTree,
// whichever of them runs first.
void Ensure() { static Setup setup; }

// An nftw callback gets no argument of the caller's, so the sum is kept here and has to be zeroed
// before each walk.
uint64_t gSum;
int SumSize(const char *, const struct stat *st, int type, struct FTW *)
{
    // FTW_F is reported for special files too; the mode test keeps the sum to regular ones.
    if (type == FTW_F && S_ISREG(st->st_mode)) gSum += uint64_t(st->st_size);
    return 0;
}
// A failed remove returns nonzero, which stops the walk and becomes nftw's own result.
int RemoveOne(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

void BM_BkpCount(benchmark::State &state)
{
    Ensure();
    for (auto _ : state) {
        uint64_t files = 0, bytes = 0;
        // 200 folders of 100 files make 20,000; any other count ends the run.
        if (KESTBkpGetFileNumberAndSize(kTree, &files, &bytes, nullptr) != 0 || files != 20000) abort();
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_BkpCount)->Unit(benchmark::kMillisecond);

void BM_NftwCount(benchmark::State &state)
{
    Ensure();
    for (auto _ : state) {
        gSum = 0;
        // The sum must be 20,000 times 1,024, or 20,480,000 bytes. The 64 limits the directories
        // nftw holds open at once.
        if (nftw(kTree, SumSize, 64, FTW_PHYS) != 0 || gSum != 20000u * 1024) abort();
    }
}
BENCHMARK(BM_NftwCount)->Unit(benchmark::kMillisecond);

void BM_BkpRemove(benchmark::State &state)
{
    Ensure();
    for (auto _ : state) {
        state.PauseTiming();
        // Each removal uses up its tree, so a new one is built with the clock stopped.
        MakeTree("/tmp/gone");
        state.ResumeTiming();
        if (KESTBkpRemoveTree("/tmp/gone") != 0) abort();
    }
}
// The count is fixed because every iteration also brings an untimed rebuild, which a minimum time
// would not take into account.
BENCHMARK(BM_BkpRemove)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_NftwRemove(benchmark::State &state)
{
    Ensure();
    for (auto _ : state) {
        state.PauseTiming();
        MakeTree("/tmp/gone");
        state.ResumeTiming();
        // FTW_DEPTH visits a folder after its contents; without it remove would meet folders that
        // are not yet empty and fail.
        if (nftw("/tmp/gone", RemoveOne, 64, FTW_DEPTH | FTW_PHYS) != 0) abort();
    }
}
BENCHMARK(BM_NftwRemove)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHSANDBOX_MAIN("bench_backup_tree")
