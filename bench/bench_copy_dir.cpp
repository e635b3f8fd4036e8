// KESTCopyDirectory (copy, keepOwner 1, no ACL, no indexing) beside cp -a of
// the same tree into a new folder, in the same run, for three trees: 10,000
// files of 4 KiB in 100 folders; four 64 MiB files; a 512 MiB sparse file
// with 32 MiB of data. Each copy is removed once timed; the two alternate
// which goes first. The sparse runs report the blocks each copy allocated.
// cp works in a process of its own, so both sides are measured so: our copy
// runs in a forked child, and each side reports the CPU of its process(es)
// per copy in child_cpu_us (the parent's own CPU is only the wait).
//
// Runs inside the test sandbox: the trees lie on an ext4 loop volume at
// /volume1 (its image in the sandbox's tmpfs), and nothing reaches the host.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "harness.h"
#include "harness_internal.h"
#include "kest/copy.h"

namespace {

void Put(const std::string &path, size_t size, off_t at = 0)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    std::string bytes(size, 'd');
    if (fd < 0 || pwrite(fd, bytes.data(), size, at) != ssize_t(size)) abort();
    close(fd);
}

struct Setup {
    Setup()
    {
        setlogmask(LOG_UPTO(LOG_EMERG));
        try {
            harness::MakeVolume("/volume1", "ext4", 1536);
        } catch (const std::exception &e) {
            fprintf(stderr, "bench_copy_dir: %s\n", e.what());
            exit(1);
        }
        mkdir("/volume1/small", 0755);
        for (int d = 0; d < 100; ++d) {
            std::string dir = "/volume1/small/d" + std::to_string(d);
            mkdir(dir.c_str(), 0755);
            for (int f = 0; f < 100; ++f) Put(dir + "/f" + std::to_string(f), 4096);
        }
        mkdir("/volume1/large", 0755);
        for (int f = 0; f < 4; ++f) Put("/volume1/large/f" + std::to_string(f), 64u << 20);
        mkdir("/volume1/sparse", 0755);
        int fd = open("/volume1/sparse/f", O_WRONLY | O_CREAT, 0644);
        if (fd < 0 || ftruncate(fd, off_t(512) << 20) != 0) abort();
        close(fd);
        for (int i = 0; i < 4; ++i) Put("/volume1/sparse/f", 8u << 20, off_t(i) * (128 << 20));
        sync();
    }
};

void Ensure()
{
    static Setup s;
}

// 512-byte blocks of the copy's files.
double Blocks(const std::string &dir)
{
    struct stat st;
    return stat((dir + "/f").c_str(), &st) == 0 ? double(st.st_blocks) : -1;
}

double ChildrenCpuUs()
{
    struct rusage u = {};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

void Remove(const char *path)
{
    if (system((std::string("rm -rf ") + path).c_str()) != 0) abort();
}

void Ours(benchmark::State &state, const char *tree)
{
    Ensure();
    KESTCOPYOPT o{};
    o.keepOwner = 1;
    o.noMediaIndex = 1;
    std::string src = std::string("/volume1/") + tree, dst = src + ".ours";
    double cpuUs = 0;
    for (auto _ : state) {
        const double before = ChildrenCpuUs();
        pid_t pid = fork();
        if (pid == 0) _exit(KESTCopyDirectory(src.c_str(), dst.c_str(), &o) == 0 ? 0 : 1);
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) abort();
        cpuUs += ChildrenCpuUs() - before;
        state.PauseTiming();
        state.counters["blocks"] = Blocks(dst);
        Remove(dst.c_str());
        state.ResumeTiming();
    }
    state.counters["child_cpu_us"] = benchmark::Counter(cpuUs, benchmark::Counter::kAvgIterations);
}

void CpA(benchmark::State &state, const char *tree)
{
    Ensure();
    std::string src = std::string("/volume1/") + tree, dst = src + ".cp";
    double cpuUs = 0;
    for (auto _ : state) {
        const double before = ChildrenCpuUs();
        // cp alone, started as our copy's child is: no shell's CPU in the floor.
        pid_t pid = fork();
        if (pid == 0) {
            execlp("cp", "cp", "-a", src.c_str(), dst.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) abort();
        cpuUs += ChildrenCpuUs() - before;
        state.PauseTiming();
        state.counters["blocks"] = Blocks(dst);
        Remove(dst.c_str());
        state.ResumeTiming();
    }
    state.counters["child_cpu_us"] = benchmark::Counter(cpuUs, benchmark::Counter::kAvgIterations);
}

} // namespace

// A fixed count of copies: a minimum time would be judged on this process's
// own CPU, only the fork and wait, and run for minutes.
BENCHMARK_CAPTURE(Ours, small_files, "small")->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(CpA, small_files, "small")->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(CpA, large_files, "large")->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(Ours, large_files, "large")->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(Ours, sparse_file, "sparse")->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(CpA, sparse_file, "sparse")->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char **argv)
{
    if (!harness::detail::EnterSandbox() || !harness::detail::StartSandboxLog()) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
