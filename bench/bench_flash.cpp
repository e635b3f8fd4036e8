// Writing and verifying a 16 MiB image through the simulated flash, beside a
// plain copy and compare of the same bytes between regular files.
//
// Runs inside the test sandbox (bench_sandbox.h), so that the installer's
// progress file and the simulated partition never reach the host's /tmp; both
// sides work in the same folder.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_sandbox.h"
#include "kest/updt_flash.h"

namespace {

// 16,777,216 bytes, which is exactly 128 erase blocks of the 0x20000 bytes given to the simulated
// device in Setup.
constexpr int64_t kImage = 16 << 20;
// Filled in by Setup and only read afterwards, so Setup has to succeed before a benchmark runs.
std::string gImage, gDevice, gPlain;

bool WriteBytes(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr)
        return false;
    // A short write is remembered rather than returned at once, so that the file is still closed.
    // The result of fclose counts too, because buffered bytes may fail only when they are flushed.
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

bool Setup(std::string *pWhy)
{
    if (!benchsandbox::Enter("bench_flash")) {
        *pWhy = "no sandbox";
        return false;
    }
    char dir[] = "/tmp/bench_flash.XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        *pWhy = "mkdtemp failed";
        return false;
    }
    // mkdtemp has replaced the X's inside dir by now, so the paths can be built from it.
    gImage = std::string(dir) + "/zImage";
    gDevice = std::string(dir) + "/mtd1";
    gPlain = std::string(dir) + "/plain";
    std::string image(size_t(kImage), '\0');
    // A linear congruential generator with a fixed seed gives the same image on every run. The
    // arithmetic wraps modulo 2^32, and bits 16 to 23 are taken because the low bits repeat with
    // short periods. The first step gives 0x41C67EA6, hence the byte 0xC6.
    uint32_t x = 1;
    for (char &c : image) {
        x = x * 1103515245u + 12345;
        c = char(x >> 16);
    }
    // Erased flash reads as 0xFF. The plain file gets the same full length, and it must exist
    // already because PlainCopyCompare opens it without O_CREAT.
    std::string erased(size_t(kImage), '\xFF');
    if (!WriteBytes(gImage, image) || !WriteBytes(gDevice, erased) || !WriteBytes(gPlain, erased) ||
        !WriteBytes(gDevice + ".mtdsim", "start=0x0\nerasesize=0x20000\nlocked=0\n")) {
        *pWhy = "cannot write the test files";
        return false;
    }
    return true;
}

void BM_FlashWriteVerify(benchmark::State &state)
{
    for (auto _ : state) {
        // As in an installation: the progress file follows every chunk.
        gUpdt.llProgressTotal = 2 * kImage;
        // The copy and the verification each go through the image, hence a total of 33,554,432.
        // The counters are reset so that each pass starts from the same state.
        gUpdt.llProgressDone = 0;
        gUpdt.lastProgress = -1;
        if (UPDTCopyFile(gImage.c_str(), gDevice.c_str(), kImage, UPDT_WRITE_CHUNK) != 0 ||
            UPDTVerifyFile(gImage.c_str(), gDevice.c_str(), kImage, UPDT_VERIFY_CHUNK) != 0) {
            state.SkipWithError("write or verify failed");
            return;
        }
    }
    // The image is counted once per pass although it is both written and read back. All three
    // benchmarks count this way, so their rates compare directly.
    state.SetBytesProcessed(state.iterations() * kImage);
}

void BM_FlashEraseWriteVerify(benchmark::State &state)
{
    for (auto _ : state) {
        gUpdt.llProgressTotal = 2 * kImage;
        gUpdt.llProgressDone = 0;
        gUpdt.lastProgress = -1;
        // The || chain fixes the order: the copy starts only after a successful erase, and the
        // verification only after a successful copy. The erase adds nothing to the progress total
        // above.
        if (KESTMTDErasePartition(gDevice.c_str()) != 0 ||
            UPDTCopyFile(gImage.c_str(), gDevice.c_str(), kImage, UPDT_WRITE_CHUNK) != 0 ||
            UPDTVerifyFile(gImage.c_str(), gDevice.c_str(), kImage, UPDT_VERIFY_CHUNK) != 0) {
            state.SkipWithError("erase, write or verify failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * kImage);
}

// The same work on plain files: 16 KiB chunks copied, 8 KiB chunks compared.
bool PlainCopyCompare()
{
    int in = open(gImage.c_str(), O_RDONLY), out = open(gPlain.c_str(), O_WRONLY);
    // Both loops share these buffers, so UPDT_VERIFY_CHUNK must not exceed UPDT_WRITE_CHUNK.
    std::vector<char> a(UPDT_WRITE_CHUNK), b(UPDT_WRITE_CHUNK);
    bool ok = in >= 0 && out >= 0;
    ssize_t n;
    while (ok && (n = read(in, a.data(), UPDT_WRITE_CHUNK)) > 0)
        ok = write(out, a.data(), size_t(n)) == n;
    // Reopening puts both offsets back to 0 and makes the copy, so far open for writing only,
    // readable.
    close(in);
    close(out);
    in = open(gImage.c_str(), O_RDONLY);
    int back = open(gPlain.c_str(), O_RDONLY);
    ok = ok && in >= 0 && back >= 0;
    while (ok && (n = read(in, a.data(), UPDT_VERIFY_CHUNK)) > 0)
        ok = read(back, b.data(), size_t(n)) == n && memcmp(a.data(), b.data(), size_t(n)) == 0;
    close(in);
    close(back);
    return ok;
}

void BM_PlainCopyCompare(benchmark::State &state)
{
    for (auto _ : state) {
        if (!PlainCopyCompare()) {
            state.SkipWithError("plain copy failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * kImage);
}

BENCHMARK(BM_PlainCopyCompare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlashWriteVerify)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlashEraseWriteVerify)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    std::string why;
    // The benchmarks are registered before main but run only from RunSpecifiedBenchmarks, so the
    // files are in place by then.
    if (!Setup(&why)) {
        fprintf(stderr, "bench_flash: %s\n", why.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
