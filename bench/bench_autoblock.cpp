// The auto-block add refreshing one address in a deny file of 100,000 records
// (nothing announced), against its floor in the same run: read the file,
// write a copy, fsync it, rename it. Runs inside the test sandbox (it writes
// /etc/kestIPs.deny and /etc/kestinfo.conf).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "harness_internal.h"
#include "kest/autoblock.h"
#include "kest/plat_time.h"

namespace {

constexpr int kRecords = 100000;

void Write(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr) abort();
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

std::string Ip(int i) { return "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256); }

void MakeDenyFile()
{
    // The settings go in along with the deny file, before the first add runs.
    Write("/etc/kestinfo.conf", "autoblock_attempts=\"5\"\nautoblock_attempt_min=\"10\"\nautoblock_expriedday=\"30\"\n");
    std::string all;
    all.reserve(size_t(kRecords) * KEST_AUTOBLOCK_REC_SIZE);
    uint32_t now = uint32_t(time(nullptr));
    for (int i = 0; i < kRecords; ++i) {
        // Zeroed anew for each record, so the bytes after a short address stay NUL and nothing of
        // a longer one is left over.
        char rec[KEST_AUTOBLOCK_REC_SIZE] = {};
        // The record starts with four bytes of time in the machine's own byte order; the address
        // text follows at offset 4. All records share one time.
        std::memcpy(rec, &now, 4);
        std::string ip = Ip(i);
        std::memcpy(rec + 4, ip.data(), ip.size());
        all.append(rec, sizeof rec);
    }
    Write(SZF_AUTOBLOCK_DENY, all);
}

void BM_AutoBlockIPAddRefresh(benchmark::State &state)
{
    // Built once, outside the timed loop; later iterations work on the file as the previous add
    // left it.
    MakeDenyFile();
    // The record in the middle, index 50,000, so the address is already in the file at the first
    // add.
    std::string ip = Ip(kRecords / 2);
    for (auto _ : state)
        if (KESTAutoBlockIPAdd(ip.c_str()) != 0) state.SkipWithError("add failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * kRecords * KEST_AUTOBLOCK_REC_SIZE);
}

void BM_ReadCopySyncRenameFloor(benchmark::State &state)
{
    MakeDenyFile();
    // Sized for the whole file and one byte more, so a single read can take it all.
    std::vector<char> buf(size_t(kRecords) * KEST_AUTOBLOCK_REC_SIZE + 1);
    for (auto _ : state) {
        int in = open(SZF_AUTOBLOCK_DENY, O_RDONLY);
        ssize_t n = read(in, buf.data(), buf.size());
        close(in);
        int out = open("/etc/kestIPs.deny.floor", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The order of the tests matters: nothing is written unless the read and the open
        // succeeded, and only a complete write is synced.
        if (n <= 0 || out < 0 || write(out, buf.data(), size_t(n)) != n || fsync(out) != 0) state.SkipWithError("io");
        close(out);
        // Renamed to a name of its own, which leaves the deny file in place as the source for the
        // next iteration.
        if (rename("/etc/kestIPs.deny.floor", "/etc/kestIPs.deny.copy") != 0) state.SkipWithError("rename");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kRecords * KEST_AUTOBLOCK_REC_SIZE);
}

}  // namespace

BENCHMARK(BM_AutoBlockIPAddRefresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCopySyncRenameFloor)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Must come before any benchmark, since they write under /etc; the log is started only once
    // the sandbox is entered.
    if (!harness::detail::EnterSandbox() || !harness::detail::StartSandboxLog()) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
