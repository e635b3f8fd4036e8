// Pool metadata lookup of the last of 1,000 keys, beside a plain pread of the
// same 2 MiB of records in the same run (the floor). The map writer looks up
// one key per iSCSI LV, so scans read in blocks. Runs in a private mkdtemp
// folder standing for the group's device folder.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_sandbox.h"
#include "kest/space.h"

namespace {

constexpr int kKeys = 1000;

std::string g_dir;

void Cleanup()
{
    unlink((g_dir + "/kest_vg_reserved_area").c_str());
    rmdir(g_dir.c_str());
}

std::string Folder()
{
    static std::string dir = [] {
        char tmpl[] = "/tmp/bench_pool_metaXXXXXX";
        if (mkdtemp(tmpl) == nullptr) abort();
        std::string d = tmpl;
        std::vector<uint8_t> b(72 + 2048 * size_t(kKeys), 0);
        memcpy(b.data(), SPACE_POOL_META_MAGIC, strlen(SPACE_POOL_META_MAGIC));
        b[67] = 1;
        b[70] = uint8_t(kKeys >> 8);
        b[71] = uint8_t(kKeys & 0xff);
        for (int i = 0; i < kKeys; ++i) {
            std::string k = "iscsi_" + std::to_string(i), v = "LUN-" + std::to_string(i);
            memcpy(b.data() + 72 + 2048 * size_t(i), k.data(), k.size());
            memcpy(b.data() + 72 + 2048 * size_t(i) + 1024, v.data(), v.size());
        }
        int fd = open((d + "/kest_vg_reserved_area").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || write(fd, b.data(), b.size()) != ssize_t(b.size())) abort();
        close(fd);
        g_dir = d;
        atexit(Cleanup);
        return d;
    }();
    return dir;
}

void BM_PoolMetaGetLastKey(benchmark::State &state)
{
    std::string dir = Folder();
    char out[64];
    SPACE_POOL_META_PAIR pair{"iscsi_999", nullptr};
    for (auto _ : state)
        if (KESTSpacePoolMetaGet(dir.c_str(), &pair, out, sizeof out) != 1) state.SkipWithError("not found");
}

void BM_PreadFloor(benchmark::State &state)
{
    std::string area = Folder() + "/kest_vg_reserved_area";
    std::vector<char> buf(2048 * size_t(kKeys));
    for (auto _ : state) {
        int fd = open(area.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t got = pread(fd, buf.data(), buf.size(), 72);
        benchmark::DoNotOptimize(got);
        close(fd);
    }
}

}  // namespace

BENCHMARK(BM_PoolMetaGetLastKey);
BENCHMARK(BM_PreadFloor);
BENCHSANDBOX_MAIN("bench_pool_meta")
