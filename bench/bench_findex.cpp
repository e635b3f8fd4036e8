// KESTFindexAdd of 10,000 paths into one share's queue with 50 shares in the
// database, beside its floor: the same lines appended with
// open(O_APPEND|O_SYNC) + flock + write + close on the same file system; and
// beside a floor that also looks the share up in the store itself.
//
// The queue lives under /volume1 and the store under /tmp: the run happens
// inside the test sandbox (bench_sandbox.h).
#include <benchmark/benchmark.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bench_sandbox.h"
#include "bench_scramble.h"
#include "kest/conf.h"
#include "kest/db185.h"
#include "kest/index.h"
#include "kest/share.h"

namespace {

constexpr int kShares = 50;
constexpr int kPaths = 10000;

bool WriteFile(const std::string &path, const std::string &text)
{
    FILE *fp = std::fopen(path.c_str(), "w");
    if (fp == nullptr) return false;
    std::fputs(text.c_str(), fp);
    return std::fclose(fp) == 0;
}

bool MakeAppliance()
{
    std::string conf;
    for (int i = 0; i < kShares; ++i) {
        std::string n = "share" + std::to_string(i);
        conf += "[" + n + "]\n\tpath=/volume1/" + n + "\n\tfileindex=yes\n";
    }
    for (const char *d : {"/volume1", "/volume1/@eaDir", "/usr/kest", "/usr/kest/etc", "/etc.defaults", "/tmp"})
        if (mkdir(d, 0755) != 0 && errno != EEXIST) return false;
    for (int i = 0; i < kShares; ++i)
        if (mkdir(("/volume1/@eaDir/share" + std::to_string(i)).c_str(), 0755) != 0 && errno != EEXIST) return false;
    return WriteFile(SZF_SMB_CONF, conf) && WriteFile(SZF_DEF_KESTINFO, "supportfileindex=\"yes\"\n") &&
           KESTShareDBRebuild() == 0;
}

void BM_FindexAdd(benchmark::State &state)
{
    unlink("/volume1/@eaDir/share25/KEST@file_index_queue");
    int i = 0;
    for (auto _ : state) {
        std::string path = "/volume1/share25/dir/file" + std::to_string(i++);
        KESTFindexAdd(path.c_str(), nullptr, 1);
    }
}
BENCHMARK(BM_FindexAdd)->Iterations(kPaths)->Unit(benchmark::kMicrosecond);

void BM_AppendFloor(benchmark::State &state)
{
    const char *queue = "/volume1/@eaDir/share26/KEST@file_index_queue";
    unlink(queue);
    int i = 0;
    for (auto _ : state) {
        std::string line = "a:dir/file" + std::to_string(i++) + "\n";
        int fd = open(queue, O_RDWR | O_APPEND | O_SYNC | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(fd, line.data(), line.size()) != ssize_t(line.size())) {
            state.SkipWithError("floor append failed");
            if (fd >= 0) close(fd);
            break;
        }
        flock(fd, LOCK_UN);
        close(fd);
    }
}
BENCHMARK(BM_AppendFloor)->Iterations(kPaths)->Unit(benchmark::kMicrosecond);

// Floor: the share's record read raw from the store (dbopen, get of the
// upper-cased name, unscrambled, its file-index bit and path), then the line appended to
// its queue under flock with O_APPEND|O_SYNC, the queue checked a regular file.
void BM_LookupAppendFloor(benchmark::State &state)
{
    unlink("/volume1/@eaDir/share26/KEST@file_index_queue");
    std::vector<unsigned char> rec;
    int i = 0;
    for (auto _ : state) {
        std::string path = "/volume1/share26/dir/file" + std::to_string(i++);
        size_t b = path.find('/', 1) + 1, e = path.find('/', b);
        std::string key = path.substr(b, e - b);
        for (char &c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
        DB *db = dbopen(SZF_SHARE_DB, O_RDONLY, 0644, DB_BTREE, nullptr);
        DBT k = {key.data(), key.size() + 1}, v = {};
        if (db == nullptr || db->get(db, &k, &v, 0) != 0) {
            state.SkipWithError("raw lookup failed");
            if (db) db->close(db);
            break;
        }
        rec.resize(v.size + 1);
        benchscramble::Apply(v.data, 0, v.size, rec.data());
        uint32_t status, pathOff;
        memcpy(&status, rec.data() + 40, 4);
        memcpy(&pathOff, rec.data() + 4 + 2 * 4, 4);
        std::string sharePath(reinterpret_cast<const char *>(rec.data()) + 4 + pathOff);
        db->close(db);
        if (!(status & KEST_SHARE_ST_FILEINDEX)) {
            state.SkipWithError("share not indexed");
            break;
        }
        std::string queue = "/volume1/@eaDir/" + sharePath.substr(sharePath.rfind('/') + 1) + "/KEST@file_index_queue";
        std::string line = "a:" + path.substr(sharePath.size() + 1) + "\n";
        int fd = open(queue.c_str(), O_RDWR | O_APPEND | O_SYNC | O_NOFOLLOW | O_NONBLOCK | O_CREAT | O_CLOEXEC, 0644);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flock(fd, LOCK_EX) != 0 ||
            write(fd, line.data(), line.size()) != ssize_t(line.size())) {
            state.SkipWithError("floor append failed");
            if (fd >= 0) close(fd);
            break;
        }
        flock(fd, LOCK_UN);
        close(fd);
    }
}
BENCHMARK(BM_LookupAppendFloor)->Iterations(kPaths)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    if (!benchsandbox::Enter("bench_findex"))
        return 1;
    if (!MakeAppliance()) {
        std::fprintf(stderr, "bench_findex: cannot make the appliance's shares\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
