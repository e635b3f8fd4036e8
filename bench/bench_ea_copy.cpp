// KESTEACopy of 5,000 entries, each with a 4 KiB resource working file and a
// 1 KiB stream file, between two folders (no notices), beside the same two
// files per entry copied with open, read, write and rename.
//
// Runs inside the test sandbox (bench_sandbox.h; the platform simulation's
// files live in its /run), the two volumes two tmpfs mounts of its own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <sys/mount.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "bench_sandbox.h"
#include "kest/ea.h"

namespace {

constexpr int kEntries = 5000;

void Put(const std::string &path, size_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string bytes(size, 'r');
    if (fd < 0 || write(fd, bytes.data(), size) != ssize_t(size)) abort();
    close(fd);
}

void RemoveTree(const std::string &dir)
{
    nftw(dir.c_str(), [](const char *p, const struct stat *, int, FTW *) { return remove(p); }, 64,
         FTW_DEPTH | FTW_PHYS);
}

struct Trees {
    std::string root, src, dst;
    Trees()
    {
        setlogmask(LOG_UPTO(LOG_EMERG));
        root = "/tmp";
        src = root + "/v1/s";
        dst = root + "/v2/t";
        for (const char *v : {"/tmp/v1", "/tmp/v2"})
            if (mkdir(v, 0755) != 0 || mount("tmpfs", v, "tmpfs", 0, "size=256m") != 0) abort();
        if (mkdir(src.c_str(), 0755) != 0 || mkdir((src + "/@eaDir").c_str(), 0777) != 0) abort();
        for (int i = 0; i < kEntries; ++i) {
            std::string name = "f" + std::to_string(i);
            Put(src + "/" + name, 0);
            Put(src + "/@eaDir/" + name + "@KestResource", 4096);
            Put(src + "/@eaDir/" + name + "@KestEAStream", 1024);
        }
    }
    ~Trees() = default; // the sandbox's mounts go with the process
    // An empty destination holding the main files, as the file copy leaves it.
    void FreshDestination()
    {
        RemoveTree(dst);
        if (mkdir(dst.c_str(), 0755) != 0) abort();
        for (int i = 0; i < kEntries; ++i) Put(dst + "/f" + std::to_string(i), 0);
    }
};

Trees &T()
{
    static Trees trees;
    return trees;
}

void CopyOne(const std::string &from, const std::string &dir, const std::string &name)
{
    static char buf[65536];
    int in = open(from.c_str(), O_RDONLY);
    std::string tmp = dir + "/." + name + ".tmp";
    int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0777);
    if (in < 0 || out < 0) abort();
    ssize_t n;
    while ((n = read(in, buf, sizeof buf)) > 0)
        if (write(out, buf, size_t(n)) != n) abort();
    close(in);
    close(out);
    if (rename(tmp.c_str(), (dir + "/" + name).c_str()) != 0) abort();
}

void BM_EACopy(benchmark::State &state)
{
    Trees &t = T();
    for (auto _ : state) {
        state.PauseTiming();
        t.FreshDestination();
        state.ResumeTiming();
        for (int i = 0; i < kEntries; ++i) {
            std::string name = "/f" + std::to_string(i);
            if (KESTEACopy((t.src + name).c_str(), (t.dst + name).c_str(), 0, 0, 2, 2, 0, 0) != 0) abort();
        }
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_PlainCopy(benchmark::State &state)
{
    Trees &t = T();
    for (auto _ : state) {
        state.PauseTiming();
        t.FreshDestination();
        state.ResumeTiming();
        mkdir((t.dst + "/@eaDir").c_str(), 0777);
        for (int i = 0; i < kEntries; ++i) {
            std::string name = "f" + std::to_string(i);
            for (const char *suffix : {"@KestResource", "@KestEAStream"})
                CopyOne(t.src + "/@eaDir/" + name + suffix, t.dst + "/@eaDir", name + suffix);
        }
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}

} // namespace

BENCHMARK(BM_EACopy)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHSANDBOX_MAIN("bench_ea_copy")
