// KESTFSGetFullDirSize on a tree of 20,000 files (100 folders of 200, in 10
// groups), beside a plain nftw(FTW_PHYS) sum of st_size over the same tree.
// The tree lives under a mkdtemp directory of the test sandbox
// (bench_sandbox.h) and is removed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "bench_sandbox.h"
#include "kest/fs.h"

namespace {

// 10 * 10 * 200 = 20,000 files.
constexpr int kGroups = 10, kDirsPerGroup = 10, kFilesPerDir = 200;

// The constructor builds the tree and adds up the sizes it gives out; both benchmarks check their
// result against that sum, and the destructor removes the tree.
struct Tree {
    std::string dir;
    uint64_t bytes = 0;
    Tree()
    {
        char tmpl[] = "/tmp/bench_fsXXXXXX";
        if (!mkdtemp(tmpl)) abort();
        dir = tmpl;
        for (int g = 0; g < kGroups; ++g) {
            std::string group = dir + "/g" + std::to_string(g);
            if (mkdir(group.c_str(), 0755) != 0) abort();
            for (int d = 0; d < kDirsPerGroup; ++d) {
                std::string sub = group + "/d" + std::to_string(d);
                if (mkdir(sub.c_str(), 0755) != 0) abort();
                for (int f = 0; f < kFilesPerDir; ++f) {
                    std::string file = sub + "/f" + std::to_string(f);
                    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                    // Sizes run from 0 (f = 0, d = 0) to 199 * 37 + 9 = 7,372 bytes, 73,720,000 in
                    // all. ftruncate sets st_size without any data being written.
                    off_t size = off_t(f * 37 + d);
                    if (fd < 0 || ftruncate(fd, size) != 0) abort();
                    close(fd);
                    bytes += uint64_t(size);
                }
            }
        }
    }
    ~Tree()
    {
        // FTW_DEPTH visits a folder after its contents, so remove finds it empty. FTW_PHYS keeps
        // the walk from following symbolic links.
        nftw(dir.c_str(), [](const char *p, const struct stat *, int, FTW *) { return remove(p); }, 64,
             FTW_DEPTH | FTW_PHYS);
    }
};

// Being local to the function, the tree is built at the first call and not during static
// initialization; it is destroyed at normal exit.
Tree &T()
{
    static Tree tree;
    return tree;
}

// nftw takes a plain function pointer and passes no user data, so its callback cannot capture a
// local sum and adds to this global instead.
uint64_t g_nftwSum;

void BM_FullDirSize(benchmark::State &state)
{
    for (auto _ : state) {
        uint64_t sum = KESTFSGetFullDirSize(T().dir.c_str());
        if (sum != T().bytes) state.SkipWithError("wrong sum");
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_FullDirSize)->Unit(benchmark::kMillisecond);

void BM_NftwPhysSum(benchmark::State &state)
{
    for (auto _ : state) {
        g_nftwSum = 0;
        nftw(T().dir.c_str(),
             [](const char *, const struct stat *st, int type, FTW *) {
                 // S_ISREG is tested as well because FTW_F may also be reported for other
                 // non-directories. Returning 0 lets the walk go on.
                 if (type == FTW_F && S_ISREG(st->st_mode)) g_nftwSum += uint64_t(st->st_size);
                 return 0;
             },
             64, FTW_PHYS);
        if (g_nftwSum != T().bytes) state.SkipWithError("wrong sum");
        benchmark::DoNotOptimize(g_nftwSum);
    }
}
BENCHMARK(BM_NftwPhysSum)->Unit(benchmark::kMillisecond);

} // namespace

BENCHSANDBOX_MAIN("bench_fs")
