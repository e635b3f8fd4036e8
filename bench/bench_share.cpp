// The share lookup and the share-database rebuild, each beside its floor:
// - KESTShareGet of one share among 500, beside a raw dbopen + get + close of
//   the same key;
// - KESTShareDBRebuild of a 500-share and a 5,000-share smb.conf, each beside
//   reading the file line by line and putting as many values of the same sizes
//   with raw dbopen (and the two rebuilds beside each other: linear);
// - KESTShareDBDump of a 500-share store, beside writing the same bytes with
//   write + fsync + rename + folder fsync.
//
// The store, the named locks and smb.conf live at their fixed paths: the run
// happens inside the test sandbox (bench_sandbox.h).
#include <benchmark/benchmark.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "bench_sandbox.h"
#include "kest/db185.h"
#include "kest/share.h"

namespace {

constexpr int kShares = 500;

std::string ShareName(int i) { return "share" + std::to_string(i); }

// The section the system's own writer puts out for a share.
std::string Section(int i)
{
    std::string n = ShareName(i);
    return "[" + n + "]\n\tinvalid users=nobody,nobody\n\tvalid users=nobody,admin,nobody\n\tcomment=\"\"\n" +
           "\tpath=/volume1/" + n + "\n\tguest ok=yes\n\tbrowseable=yes\n\tfileindex=no\n\tmediaindex=no\n" +
           "\tedit kestacl=yes\n\tenable recycle bin=yes\n\trecycle bin admin only=no\n\thide unreadable=no\n" +
           "\tftp disable list=no\n\tftp disable modify=no\n\tftp disable download=no\n" +
           "\tread list=nobody,nobody\n\twrite list=nobody,admin,nobody\n\twriteable=yes\n";
}

bool WriteSmbConf(int nShares = kShares)
{
    FILE *fp = std::fopen(SZF_SMB_CONF, "w");
    if (fp == nullptr) return false;
    std::fputs("[global]\n\tworkgroup=WORKGROUP\n", fp);
    for (int i = 0; i < nShares; ++i) std::fputs(Section(i).c_str(), fp);
    return std::fclose(fp) == 0;
}

// A packed record of the size the store holds for share i.
size_t ValueSize(int i)
{
    std::string n = ShareName(i);
    return 4 + 52 + (n.size() + 1) + (std::string("/volume1/") + n).size() + 1 + 14 + 1 + 20 + 1 + 13 + 1;
}

void BM_ShareGet(benchmark::State &state)
{
    if (!WriteSmbConf() || KESTShareDBRebuild() != 0) {
        state.SkipWithError("store not built");
        return;
    }
    const std::string name = ShareName(kShares / 2);
    for (auto _ : state) {
        KESTSHARE *p = nullptr;
        if (KESTShareGet(name.c_str(), &p) != 0) {
            state.SkipWithError("KESTShareGet failed");
            break;
        }
        KESTShareFree(p);
    }
}
BENCHMARK(BM_ShareGet);

void BM_RawDbGetFloor(benchmark::State &state)
{
    if (!WriteSmbConf() || KESTShareDBRebuild() != 0) {
        state.SkipWithError("store not built");
        return;
    }
    std::string key = ShareName(kShares / 2);
    for (char &c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
    for (auto _ : state) {
        DB *db = dbopen(SZF_SHARE_DB, O_RDWR, 0644, DB_BTREE, nullptr);
        DBT k = {key.data(), key.size() + 1}, v = {};
        if (db == nullptr || db->get(db, &k, &v, 0) != 0) {
            state.SkipWithError("raw get failed");
            if (db) db->close(db);
            break;
        }
        benchmark::DoNotOptimize(v.data);
        db->close(db);
    }
}
BENCHMARK(BM_RawDbGetFloor);

void BM_ShareDBRebuild(benchmark::State &state)
{
    if (!WriteSmbConf(int(state.range(0)))) {
        state.SkipWithError("no smb.conf");
        return;
    }
    for (auto _ : state) {
        if (KESTShareDBRebuild() != 0) {
            state.SkipWithError("rebuild failed");
            break;
        }
    }
}
BENCHMARK(BM_ShareDBRebuild)->Arg(kShares)->Arg(10 * kShares)->Unit(benchmark::kMillisecond);

void BM_RawBuildFloor(benchmark::State &state)
{
    const int nShares = int(state.range(0));
    if (!WriteSmbConf(nShares)) {
        state.SkipWithError("no smb.conf");
        return;
    }
    const char *path = "/tmp/bench_raw.db";
    std::string value(4096, 'v');
    for (auto _ : state) {
        unlink(path);
        FILE *fp = std::fopen(SZF_SMB_CONF, "r");
        DB *db = dbopen(path, O_RDWR | O_CREAT, 0644, DB_BTREE, nullptr);
        if (fp == nullptr || db == nullptr) {
            state.SkipWithError("raw build failed");
            if (fp) std::fclose(fp);
            if (db) db->close(db);
            break;
        }
        char *line = nullptr;
        size_t cb = 0;
        while (getline(&line, &cb, fp) >= 0) benchmark::DoNotOptimize(line);
        free(line);
        std::fclose(fp);
        for (int i = 0; i < nShares; ++i) {
            std::string key = ShareName(i);
            DBT k = {key.data(), key.size() + 1}, v = {value.data(), ValueSize(i)};
            db->put(db, &k, &v, 0);
        }
        db->close(db);
    }
}
BENCHMARK(BM_RawBuildFloor)->Arg(kShares)->Arg(10 * kShares)->Unit(benchmark::kMillisecond);

void BM_ShareDBDump(benchmark::State &state)
{
    KESTSHAREDB *pDb = nullptr;
    if (!WriteSmbConf() || KESTShareDBRebuild() != 0 || KESTShareDBOpen(&pDb, SZF_SHARE_DB) < 0) {
        state.SkipWithError("store not built");
        return;
    }
    for (auto _ : state) {
        if (KESTShareDBDump(pDb) != 0) {
            state.SkipWithError("dump failed");
            break;
        }
    }
    KESTShareDBClose(pDb);
}
BENCHMARK(BM_ShareDBDump)->Unit(benchmark::kMillisecond);

void BM_WriteRenameFloor(benchmark::State &state)
{
    std::string text = "[global]\n\tworkgroup=WORKGROUP\n";
    for (int i = 0; i < kShares; ++i) text += Section(i);
    const char *tmp = "/usr/kest/etc/smb.conf.floor";
    for (auto _ : state) {
        int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        bool ok = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size()) && fsync(fd) == 0;
        if (fd >= 0) close(fd);
        ok = ok && rename(tmp, SZF_SMB_CONF) == 0;
        int dir = open("/usr/kest/etc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = ok && dir >= 0 && fsync(dir) == 0;
        if (dir >= 0) close(dir);
        if (!ok) {
            state.SkipWithError("floor write failed");
            break;
        }
    }
}
BENCHMARK(BM_WriteRenameFloor)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (!benchsandbox::Enter("bench_share", {"/usr/kest", "/usr/kest/etc"}))
        return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
